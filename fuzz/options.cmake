# Option values as a frontend sets them.
kavrin1_fuzz_target(fuzz_options options_fuzz.cpp)
