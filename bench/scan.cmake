# sane_read throughput in-process against a memcpy baseline; the scanimage batch
# comparisons (pages per second against the sane test backend, peak memory against
# page count) are driven by bench/scan_batch.sh. scripts/bench runs both.
add_executable(bench_scan scan_bench.cpp)
target_link_libraries(bench_scan PRIVATE sane-kavrin1)
target_compile_options(bench_scan PRIVATE -fPIC)
