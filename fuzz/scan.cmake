# A whole session (init, open, options, scans, close, exit) on the simulated core,
# with random capability records and page geometry.
kavrin1_fuzz_target(fuzz_scan_geometry scan_geometry_fuzz.cpp)
add_dependencies(fuzz_scan_geometry simcore)
set_property(TEST fuzz_scan_geometry APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/simcore")
