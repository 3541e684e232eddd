# mDNS discovery: the device list and the browse callbacks in-process, and the whole
# path against a real avahi-daemon in a private network namespace.
kavrin1_unit_test(test_avahi_list unit/test_avahi_list.cpp)
# Its lock test hands the list between two threads.
set_tests_properties(test_avahi_list PROPERTIES LABELS "unit;tsan")
kavrin1_unit_test(test_avahi_resolver unit/test_avahi_resolver.cpp LIBS PkgConfig::AVAHI)
# Real daemons in private namespaces need root; they skip only when a program is missing.
kavrin1_e2e_test(avahi_listing avahi_listing.sh)
set_tests_properties(avahi_listing PROPERTIES SKIP_RETURN_CODE 77 LABELS "e2e;avahi")
kavrin1_e2e_test(avahi_limit avahi_limit.sh)
kavrin1_e2e_test(avahi_nodaemon avahi_nodaemon.sh)
set_tests_properties(avahi_limit avahi_nodaemon PROPERTIES SKIP_RETURN_CODE 77 LABELS "e2e;avahi")
kavrin1_unit_test(test_avahi_enum unit/test_avahi_enum.cpp LIBS PkgConfig::AVAHI)
# The backend looks Avahi's functions up in the process first (it loads the library
# itself only when nobody has): the stand-ins of these tests must be visible to it.
set_target_properties(test_avahi_resolver test_avahi_enum PROPERTIES ENABLE_EXPORTS ON)
kavrin1_e2e_test(avahi_hung avahi_hung.sh)
set_tests_properties(avahi_hung PROPERTIES SKIP_RETURN_CODE 77 LABELS "e2e;avahi;notsan")
