# Option values as a frontend sets them.
kavrin1_fuzz_target(fuzz_options options_fuzz.cpp)
target_include_directories(fuzz_options PRIVATE ${CMAKE_SOURCE_DIR}/backend)
