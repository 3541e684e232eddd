# Option values as a frontend sets them.
kavrin1_fuzz_target(fuzz_options options_fuzz.cpp)
# Reads the backend's exported globals through the GOT (see tests/options.cmake).
target_compile_options(fuzz_options PRIVATE -fPIC)
target_include_directories(fuzz_options PRIVATE ${CMAKE_SOURCE_DIR}/backend)
