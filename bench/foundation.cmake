# Tracked allocator and trace log overhead, as ratios to the system allocator.
add_executable(bench_foundation foundation_bench.cpp)
target_link_libraries(bench_foundation PRIVATE kavrin1backend)
