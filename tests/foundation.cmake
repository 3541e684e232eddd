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
# Every source file is named in the module map of docs/HACKING.md.
kavrin1_e2e_test(foundation_module_map foundation_module_map.sh)
# Every field of the scan job's record is named in the field table of docs/HACKING.md.
kavrin1_e2e_test(foundation_job_fields foundation_job_fields.sh)

# The backend loaded with dlopen and unloaded again, as the dll meta-backend does;
# not linked with it, or dlclose could never unload it.
add_executable(test_foundation_unload unit/test_foundation_unload.cpp)
target_link_libraries(test_foundation_unload PRIVATE GTest::gtest GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
target_include_directories(test_foundation_unload PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)
target_compile_definitions(test_foundation_unload PRIVATE KAVRIN1_BACKEND_PATH="$<TARGET_FILE:sane-kavrin1>")
add_dependencies(test_foundation_unload sane-kavrin1)
add_test(NAME test_foundation_unload COMMAND ${KAVRIN1_SANDBOX} $<TARGET_FILE:test_foundation_unload>)
set_tests_properties(test_foundation_unload PROPERTIES LABELS unit TIMEOUT 300 ENVIRONMENT "${KAVRIN1_TEST_ENV}")
add_dependencies(test_foundation_unload simcore)
set_property(TEST test_foundation_unload APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/simcore")
# A test file left out of the suite, or a test without its file, fails the configure step.
kavrin1_e2e_test(foundation_test_tree foundation_test_tree.sh)
