# flicport -r speed beside ffmpeg's decoding of the same flic.
add_executable(flicport_bench ${CMAKE_CURRENT_LIST_DIR}/flicport_bench.cpp)
target_link_libraries(flicport_bench PRIVATE flicport_lib testsupport benchmark::benchmark_main)
target_compile_definitions(flicport_bench PRIVATE ROVKIT_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
