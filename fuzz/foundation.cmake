# The settings file, and frontend values and configuration text through the SANE
# utility routines.
kavrin1_fuzz_target(fuzz_foundation_ini foundation_ini_fuzz.cpp)
kavrin1_fuzz_target(fuzz_foundation_sanei foundation_sanei_fuzz.cpp)
