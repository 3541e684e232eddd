# What a desktop user gets: document pages read back by OCR, and the GNOME
# document scanner driven under a virtual X server. Each skips (77) with a message
# where its tools are missing.
kavrin1_e2e_test(desktop_ocr desktop_ocr.sh)
set_tests_properties(desktop_ocr PROPERTIES SKIP_RETURN_CODE 77 LABELS "e2e;desktop")
kavrin1_e2e_test(desktop_simple_scan desktop_simple_scan.sh)
set_tests_properties(desktop_simple_scan PROPERTIES SKIP_RETURN_CODE 77 LABELS "e2e;desktop" TIMEOUT 300)
