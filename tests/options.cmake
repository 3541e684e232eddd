# Option table, option get/set, scan area and frame parameters, current-setting accessors.
kavrin1_unit_test(test_options_table unit/test_options_table.cpp)
kavrin1_unit_test(test_options_set unit/test_options_set.cpp)
kavrin1_unit_test(test_options_area unit/test_options_area.cpp)
kavrin1_unit_test(test_options_accessors unit/test_options_accessors.cpp)
# Own binary: it checks process-wide defaults that earlier handles would change.
kavrin1_unit_test(test_options_handles unit/test_options_handles.cpp)
kavrin1_e2e_test(options_listing options_listing.sh)
kavrin1_e2e_test(options_setting options_setting.sh)
kavrin1_e2e_test(options_defaults options_defaults.sh)
