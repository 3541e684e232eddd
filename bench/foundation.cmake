# Tracked allocator and trace log overhead, as ratios to the system allocator.
add_executable(bench_foundation foundation_bench.cpp)
target_link_libraries(bench_foundation PRIVATE sane-kavrin1)
# Writes the backend's exported globals through the GOT (see tests/foundation.cmake).
target_compile_options(bench_foundation PRIVATE -fPIC)
