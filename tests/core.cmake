# Scan-core binding, simulated core, device list, open/close and the capability model.
kavrin1_unit_test(test_core_devcap unit/test_core_devcap.cpp)
set_tests_properties(test_core_devcap PROPERTIES LABELS "unit;core")
kavrin1_e2e_test(core_list core_list.sh)
set_tests_properties(core_list PROPERTIES LABELS "e2e;core")
kavrin1_e2e_test(core_open core_open.sh)
set_tests_properties(core_open PROPERTIES LABELS "e2e;core")
kavrin1_unit_test(test_core_open unit/test_core_open.cpp)
set_tests_properties(test_core_open PROPERTIES LABELS "unit;core")
