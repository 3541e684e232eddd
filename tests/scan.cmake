# Scanning: the page list, the scan job with its reader thread and image delivery,
# in-process against a scripted core; end to end through real frontends and the
# simulated core.
foreach(t test_scan_pagelist test_scan_job test_scan_read)
  kavrin1_unit_test(${t} unit/${t}.cpp)
  # Each runs the reader thread against the frontend's thread.
  set_tests_properties(${t} PROPERTIES LABELS "unit;tsan")
endforeach()

# Helpers of the end-to-end tests: a pattern checker for the files frontends write,
# and a small libsane client that cancels in the middle of a batch.
add_executable(scan_check_pnm e2e/scan_check_pnm.cpp)
target_include_directories(scan_check_pnm PRIVATE ${CMAKE_SOURCE_DIR}/simcore)
add_executable(scan_client e2e/scan_client.cpp)
target_include_directories(scan_client PRIVATE ${SANE_INCLUDE_DIRS})
target_link_libraries(scan_client PRIVATE sane)
add_executable(scan_timed_client e2e/scan_timed_client.cpp)
target_include_directories(scan_timed_client PRIVATE ${SANE_INCLUDE_DIRS})
target_link_libraries(scan_timed_client PRIVATE sane Threads::Threads)

foreach(t scan_flatbed scan_record scan_default_area scan_feeder scan_faults scan_corefaults scan_cancel scan_frontends scan_saned)
  kavrin1_e2e_test(${t} ${t}.sh)
endforeach()
# The cancel paths include scanimage's signal handler: run them under ThreadSanitizer
# too, which reports anything done there that a handler must not do.
set_tests_properties(scan_cancel PROPERTIES LABELS "e2e;tsan")
# The misbehaving core leaves reader threads in the core past a teardown.
set_tests_properties(scan_corefaults PROPERTIES LABELS "e2e;tsan")
