# Settings file, trace log and debug channels, tracked allocator, SANE utility
# routines; and the whole backend loaded by the real dll meta-backend.
kavrin1_unit_test(test_foundation_ini unit/test_foundation_ini.cpp)
kavrin1_unit_test(test_foundation_log unit/test_foundation_log.cpp)
kavrin1_unit_test(test_foundation_bugchk unit/test_foundation_bugchk.cpp)
kavrin1_unit_test(test_foundation_sanei unit/test_foundation_sanei.cpp)
kavrin1_unit_test(test_foundation_threads unit/test_foundation_threads.cpp)
set_tests_properties(test_foundation_threads PROPERTIES LABELS "unit;tsan")

kavrin1_e2e_test(foundation_scanimage foundation_scanimage.sh)
kavrin1_e2e_test(foundation_symbols foundation_symbols.sh)

# The tests write the backend's exported globals: through the GOT, never a copy
# relocation, which a -Bsymbolic library would not see.
foreach(t test_foundation_ini test_foundation_log test_foundation_bugchk test_foundation_sanei
          test_foundation_threads)
  target_compile_options(${t} PRIVATE -fPIC)
endforeach()
