# Discovery: scrambler, model catalogue, USB enumeration and the registry file.
kavrin1_unit_test(test_discovery_scramble unit/test_discovery_scramble.cpp)
kavrin1_unit_test(test_discovery_catalogue unit/test_discovery_catalogue.cpp)
kavrin1_unit_test(test_discovery_registry unit/test_discovery_registry.cpp)
set_tests_properties(test_discovery_scramble test_discovery_catalogue test_discovery_registry
                     PROPERTIES LABELS "unit;discovery")

add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/fakeusb ${CMAKE_CURRENT_BINARY_DIR}/fakeusb)

# USB enumeration with fake devices: the binary runs under umockdev's preload.
find_program(UMOCKDEV_WRAPPER umockdev-wrapper)
if(NOT UMOCKDEV_WRAPPER)
  message(FATAL_ERROR "umockdev-wrapper not found: the USB tests need umockdev (scripts/bootstrap installs it)")
endif()
add_executable(test_discovery_usb unit/test_discovery_usb.cpp)
target_link_libraries(test_discovery_usb PRIVATE kavrin1backend kavrin1_fakeusb PkgConfig::LIBUSB
                      GTest::gtest GTest::gtest_main Threads::Threads)
target_include_directories(test_discovery_usb PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/unit ${CMAKE_SOURCE_DIR}/netconfig)
add_test(NAME test_discovery_usb COMMAND ${KAVRIN1_SANDBOX} ${UMOCKDEV_WRAPPER} $<TARGET_FILE:test_discovery_usb>)
set_tests_properties(test_discovery_usb PROPERTIES LABELS "unit;discovery" TIMEOUT 300
                     ENVIRONMENT "${KAVRIN1_TEST_ENV}")

kavrin1_e2e_test(discovery_fakeusb discovery_fakeusb.sh)
set_tests_properties(discovery_fakeusb PROPERTIES SKIP_RETURN_CODE 77 LABELS "e2e;discovery")
kavrin1_e2e_test(discovery_listing discovery_listing.sh)
set_tests_properties(discovery_listing PROPERTIES SKIP_RETURN_CODE 77 LABELS "e2e;discovery")
kavrin1_e2e_test(discovery_nonregular discovery_nonregular.sh)
set_tests_properties(discovery_nonregular PROPERTIES LABELS "e2e;discovery")
