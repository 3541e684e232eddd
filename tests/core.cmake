# Scan-core binding, simulated core, device list, open/close and the capability model.
kavrin1_unit_test(test_core_devcap unit/test_core_devcap.cpp)
set_tests_properties(test_core_devcap PROPERTIES LABELS "unit;core")
kavrin1_e2e_test(core_list core_list.sh)
set_tests_properties(core_list PROPERTIES LABELS "e2e;core")
kavrin1_e2e_test(core_open core_open.sh)
set_tests_properties(core_open PROPERTIES LABELS "e2e;core")
kavrin1_unit_test(test_core_open unit/test_core_open.cpp)
set_tests_properties(test_core_open PROPERTIES LABELS "unit;core")
# Loads the simulated core the way the backend does: by its name, from the library path.
kavrin1_unit_test(test_core_simcore unit/test_core_simcore.cpp)
target_include_directories(test_core_simcore PRIVATE ${CMAKE_SOURCE_DIR}/simcore)
add_dependencies(test_core_simcore simcore)
set_tests_properties(test_core_simcore PROPERTIES LABELS "unit;core;tsan")
set_property(TEST test_core_simcore APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/simcore")
# The core is nowhere on the library path.
kavrin1_unit_test(test_core_nocore unit/test_core_nocore.cpp)
set_tests_properties(test_core_nocore PROPERTIES LABELS "unit;core")
set_property(TEST test_core_nocore APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=")
kavrin1_e2e_test(core_missing core_missing.sh)
set_tests_properties(core_missing PROPERTIES LABELS "e2e;core")
# Broken cores under the core's own file name, each in a directory of its own.
foreach(kind nofactory nullfactory)
  add_library(core_${kind} SHARED unit/core_badcore.cpp)
  set_target_properties(core_${kind} PROPERTIES OUTPUT_NAME LxVcScanCoreApi PREFIX "lib" SUFFIX ".so.3"
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${kind})
  kavrin1_unit_test(test_core_${kind} unit/test_core_badcore.cpp)
  add_dependencies(test_core_${kind} core_${kind})
  set_tests_properties(test_core_${kind} PROPERTIES LABELS "unit;core")
  set_property(TEST test_core_${kind} APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_CURRENT_BINARY_DIR}/${kind}")
endforeach()
target_compile_definitions(core_nullfactory PRIVATE KAVRIN1_BADCORE_NULL)
set_property(TEST test_core_nofactory APPEND PROPERTY ENVIRONMENT "KAVRIN1_BADCORE_MESSAGE=undefined symbol: CreateInstance")
set_property(TEST test_core_nullfactory APPEND PROPERTY ENVIRONMENT "KAVRIN1_BADCORE_MESSAGE=CreateInstance: no core object")
# The pages scanimage should write, straight from the core's generator.
add_executable(core_pattern_pnm unit/core_pattern_pnm.cpp)
target_include_directories(core_pattern_pnm PRIVATE ${CMAKE_SOURCE_DIR}/simcore)
kavrin1_e2e_test(core_pages core_pages.sh)
set_tests_properties(core_pages PROPERTIES LABELS "e2e;core")
# Recording a device through the core and replaying the recorded profile.
kavrin1_e2e_test(core_record core_record.sh)
set_tests_properties(core_record PROPERTIES LABELS "e2e;core")
kavrin1_e2e_test(core_record_errors core_record_errors.sh)
set_tests_properties(core_record_errors PROPERTIES LABELS "e2e;core")
# The scanning end-to-end tests against a recorded profile of the default device
# (recorded by kavrin1-record) instead of the built-in one.
foreach(t scan_flatbed scan_feeder scan_faults scan_default_area scan_frontends)
  kavrin1_e2e_test(${t}_recorded ${t}.sh)
  set_tests_properties(${t}_recorded PROPERTIES LABELS "e2e;core")
  set_property(TEST ${t}_recorded APPEND PROPERTY ENVIRONMENT
               "KAVRIN1_E2E_BASE_PROFILE=${CMAKE_SOURCE_DIR}/tests/fixtures/core/recorded_default.profile")
endforeach()
# umockdev's worker races under ThreadSanitizer (see tests/CMakeLists.txt).
kavrin1_e2e_test(core_record_usb core_record_usb.sh)
set_tests_properties(core_record_usb PROPERTIES LABELS "e2e;core;notsan")
