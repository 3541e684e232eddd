# Scanning: the page list, the scan job with its reader thread and image delivery,
# in-process against a scripted core; end to end through real frontends and the
# simulated core.
foreach(t test_scan_pagelist test_scan_job test_scan_read)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/unit/${t}.cpp)
    kavrin1_unit_test(${t} unit/${t}.cpp)
    # The backend binds its globals to itself: reach the library's own `pp` and
    # test seams through the GOT rather than a copy in the executable.
    target_compile_options(${t} PRIVATE -fPIC)
    # Each runs the reader thread against the frontend's thread.
    set_tests_properties(${t} PROPERTIES LABELS "unit;tsan")
  endif()
endforeach()
