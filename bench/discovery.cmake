# Line decoding and catalogue building, as ratios to baselines of the same run.
add_executable(bench_discovery discovery_bench.cpp)
target_link_libraries(bench_discovery PRIVATE kavrin1backend)
