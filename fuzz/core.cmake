# The simulated core's profile parser.
kavrin1_fuzz_target(fuzz_core_profile NO_BACKEND core_profile_fuzz.cpp ${CMAKE_SOURCE_DIR}/simcore/profile.cpp)
target_include_directories(fuzz_core_profile PRIVATE ${CMAKE_SOURCE_DIR}/simcore)
