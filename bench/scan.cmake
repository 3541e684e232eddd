# sane_read delivery in-process against memcpy and copy-and-invert baselines
# (bench_scan), and what a frontend waits for through the dll meta-backend, for our
# backend and the sane test backend alike (bench_frontend). bench/bench.py runs them
# with the scanimage batches; scripts/bench prints the table.
add_executable(bench_scan scan_bench.cpp)
target_link_libraries(bench_scan PRIVATE kavrin1backend)
find_library(KAVRIN1_SANE_DLL NAMES libsane.so.1 sane REQUIRED)
add_executable(bench_frontend frontend_bench.cpp)
target_link_libraries(bench_frontend PRIVATE ${KAVRIN1_SANE_DLL} PkgConfig::SANE)
# Keeps the benchmarks building and running: a tiny page, one run, no figures judged.
add_test(NAME bench_smoke COMMAND ${CMAKE_SOURCE_DIR}/tests/sandbox python3 ${CMAKE_CURRENT_SOURCE_DIR}/bench.py
                                  ${CMAKE_BINARY_DIR} --smoke)
set_tests_properties(bench_smoke PROPERTIES LABELS e2e TIMEOUT 120 ENVIRONMENT "${KAVRIN1_TEST_ENV}")
