# Announcements from the network: service names, addresses and TXT lists fed to the
# resolver callback, with Avahi's lookup objects stood in for.
kavrin1_fuzz_target(fuzz_avahi_resolver avahi_resolver_fuzz.cpp $<TARGET_OBJECTS:kavrin1-mdns-browse-objects>)
target_include_directories(fuzz_avahi_resolver PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit ${AVAHI_INCLUDE_DIRS})
target_link_libraries(fuzz_avahi_resolver PRIVATE PkgConfig::AVAHI)
# An empty KAVRIN1_FUZZ_SECONDS at configure time would mean no generated inputs at
# all; keep the driver's documented default of 20 s then.
if("$ENV{KAVRIN1_FUZZ_SECONDS}" STREQUAL "")
  set_property(TEST fuzz_avahi_resolver APPEND PROPERTY ENVIRONMENT "KAVRIN1_FUZZ_SECONDS=20")
endif()
