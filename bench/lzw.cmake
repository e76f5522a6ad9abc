add_executable(lzw_bench ${CMAKE_CURRENT_LIST_DIR}/lzw_bench.cpp)
target_link_libraries(lzw_bench PRIVATE drawkit testsupport benchmark::benchmark_main)
