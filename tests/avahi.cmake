# mDNS discovery: the device list and the browse callbacks in-process, and the whole
# path against a real avahi-daemon in a private network namespace.
kavrin1_unit_test(test_avahi_list unit/test_avahi_list.cpp)
# Its lock test hands the list between two threads.
set_tests_properties(test_avahi_list PROPERTIES LABELS "unit;tsan")
# The browse program's own callbacks, linked in (the backend holds no Avahi code).
kavrin1_unit_test(test_avahi_resolver unit/test_avahi_resolver.cpp $<TARGET_OBJECTS:kavrin1-mdns-browse-objects>
                  LIBS PkgConfig::AVAHI)
target_include_directories(test_avahi_resolver PRIVATE ${AVAHI_INCLUDE_DIRS})

# Real daemons in private namespaces need root; they skip only when a program is missing.
kavrin1_e2e_test(avahi_listing avahi_listing.sh)
set_tests_properties(avahi_listing PROPERTIES SKIP_RETURN_CODE 77 LABELS "e2e;avahi")
kavrin1_e2e_test(avahi_limit avahi_limit.sh)
kavrin1_e2e_test(avahi_nodaemon avahi_nodaemon.sh)
kavrin1_e2e_test(avahi_check avahi_check.sh)
set_tests_properties(avahi_limit avahi_nodaemon avahi_check PROPERTIES SKIP_RETURN_CODE 77 LABELS "e2e;avahi")
# Not linked with Avahi: it checks that the backend never brings it into the process.
kavrin1_unit_test(test_avahi_enum unit/test_avahi_enum.cpp)
target_include_directories(test_avahi_enum PRIVATE ${AVAHI_INCLUDE_DIRS})
kavrin1_e2e_test(avahi_hung avahi_hung.sh)
set_tests_properties(avahi_hung PROPERTIES SKIP_RETURN_CODE 77 LABELS "e2e;avahi;notsan")

# A multi-threaded frontend listing again and again against real daemons, healthy and
# stopped: every listing complete and in time, Avahi never in the frontend's process.
add_executable(avahi_threads e2e/avahi_threads.cpp)
target_include_directories(avahi_threads PRIVATE ${SANE_INCLUDE_DIRS} ${CMAKE_SOURCE_DIR}/tests/unit)
target_link_libraries(avahi_threads PRIVATE sane Threads::Threads ${CMAKE_DL_LIBS})
add_library(avahi_threads_plugin MODULE e2e/avahi_threads_plugin.cpp)
kavrin1_e2e_test(avahi_threads avahi_threads.sh)
# Its cycles take about two minutes: started first, it runs beside the rest of the suite.
set_tests_properties(avahi_threads PROPERTIES SKIP_RETURN_CODE 77 LABELS "e2e;avahi" COST 10000)
# Under the sanitizers 30 cycles: the fault they guard against showed in 7 of 30
# cycles, so 30 miss it about once in 3000 runs.
if(KAVRIN1_SANITIZE)
  set_property(TEST avahi_threads APPEND PROPERTY ENVIRONMENT KAVRIN1_AVAHI_CYCLES=30)
endif()
kavrin1_e2e_test(avahi_program avahi_program.sh)
# Its stand-in programs are bash scripts, and bash dies with the ThreadSanitizer
# runtime preloaded (the real program is instrumented and runs in avahi_threads).
set_tests_properties(avahi_program PROPERTIES LABELS "e2e;avahi;notsan")

# The backend looks for the browse program beside the file that holds its code: for
# a test linked with the backend's objects, beside the test.
add_custom_command(TARGET test_avahi_enum POST_BUILD
                   COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:kavrin1-mdns-browse>
                           $<TARGET_FILE_DIR:test_avahi_enum>/kavrin1-mdns-browse)
add_dependencies(test_avahi_enum kavrin1-mdns-browse)

# Five genuine scanners among many other services of the scanner type; the ten-run
# check of each size is bench/avahi_busy.sh.
foreach(others 0 150 520)
  kavrin1_e2e_test(avahi_busy_${others} avahi_busy.sh ${others})
  set_tests_properties(avahi_busy_${others} PROPERTIES SKIP_RETURN_CODE 77 LABELS "e2e;avahi;notsan")
  set_property(TEST avahi_busy_${others} APPEND PROPERTY ENVIRONMENT KAVRIN1_BUSY_MARGIN=1.5 KAVRIN1_BUSY_ATTEMPTS=3)
endforeach()
kavrin1_e2e_test(avahi_hostile avahi_hostile.sh)
set_tests_properties(avahi_hostile PROPERTIES SKIP_RETURN_CODE 77 LABELS "e2e;avahi;notsan")
# A frontend that reaps every child and reuses the browse program's PID for its own.
add_executable(avahi_reaper e2e/avahi_reaper.cpp)
target_include_directories(avahi_reaper PRIVATE ${SANE_INCLUDE_DIRS})
target_link_libraries(avahi_reaper PRIVATE sane)
kavrin1_e2e_test(avahi_reaper avahi_reaper.sh)
set_tests_properties(avahi_reaper PROPERTIES SKIP_RETURN_CODE 77 LABELS "e2e;avahi")
# The text checks of network input, shared by the program and the backend.
kavrin1_unit_test(test_avahi_text unit/test_avahi_text.cpp)
