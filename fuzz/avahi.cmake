# Announcements from the network: service names, addresses and TXT lists fed to the
# resolver callback, with Avahi's lookup objects stood in for.
kavrin1_fuzz_target(fuzz_avahi_resolver avahi_resolver_fuzz.cpp $<TARGET_OBJECTS:kavrin1-mdns-browse-objects>)
target_include_directories(fuzz_avahi_resolver PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit ${AVAHI_INCLUDE_DIRS})
target_link_libraries(fuzz_avahi_resolver PRIVATE PkgConfig::AVAHI)
