# What a desktop user gets: document pages read back by OCR, and the GNOME
# document scanner driven under a virtual X server. Each skips (77) with a message
# where its tools are missing.
kavrin1_e2e_test(desktop_ocr desktop_ocr.sh)
set_tests_properties(desktop_ocr PROPERTIES SKIP_RETURN_CODE 77 LABELS "e2e;desktop")
# Not in the sanitizer runs: simple-scan does not start with a sanitizer runtime
# preloaded (it hangs before its first line, even for --version), and without one
# an instrumented backend cannot load into it. scanimage and python-sane cover the
# same backend paths there.
kavrin1_e2e_test(desktop_simple_scan desktop_simple_scan.sh)
set_tests_properties(desktop_simple_scan PROPERTIES SKIP_RETURN_CODE 77 LABELS "e2e;desktop;nosan" TIMEOUT 300)
# gscan2pdf under a virtual X server: the FlatBed switch with the document-handling
# switches on, and a second scan after a jam without a cancel. Not in the sanitizer
# runs for the same reason as simple-scan (an uninstrumented GUI loading an
# instrumented backend); the unit tests cover both paths there.
kavrin1_e2e_test(desktop_gscan2pdf desktop_gscan2pdf.sh)
set_tests_properties(desktop_gscan2pdf PROPERTIES SKIP_RETURN_CODE 77 LABELS "e2e;desktop;nosan" TIMEOUT 300)
# libinsane (paperwork's scanning layer) through its Python bindings: the page count
# of a duplex batch and of a flatbed scan.
kavrin1_e2e_test(desktop_libinsane desktop_libinsane.sh)
set_tests_properties(desktop_libinsane PROPERTIES SKIP_RETURN_CODE 77 LABELS "e2e;desktop" TIMEOUT 120)
# xsane under a virtual X server: Cancel in the middle of a feeder batch, and a batch
# that empties the feeder. Not in the sanitizer runs, as simple-scan.
kavrin1_e2e_test(desktop_xsane desktop_xsane.sh)
set_tests_properties(desktop_xsane PROPERTIES SKIP_RETURN_CODE 77 LABELS "e2e;desktop;nosan" TIMEOUT 240)
# The desktop apps are driven by clicks at window positions and by the timing of
# their dialogs: one at a time, so another app's start-up cannot shift either.
set_property(TEST desktop_simple_scan desktop_gscan2pdf desktop_xsane APPEND PROPERTY RESOURCE_LOCK desktop_apps)
# libinsane starts a thread of its own (its dedicated-process workaround) and leaves it
# unjoined at exit: a leak in that library, which ThreadSanitizer would report as ours.
set_property(TEST desktop_libinsane APPEND PROPERTY ENVIRONMENT
             "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:report_thread_leaks=0")
