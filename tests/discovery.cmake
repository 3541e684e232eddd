# Discovery: scrambler, model catalogue, USB enumeration and the registry file.
kavrin1_unit_test(test_discovery_scramble unit/test_discovery_scramble.cpp)
kavrin1_unit_test(test_discovery_catalogue unit/test_discovery_catalogue.cpp)
set_tests_properties(test_discovery_scramble test_discovery_catalogue PROPERTIES LABELS "unit;discovery")

if(UMOCKDEV_FOUND)
  add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/fakeusb ${CMAKE_CURRENT_BINARY_DIR}/fakeusb)
endif()
