add_executable(vmem_bench ${CMAKE_CURRENT_LIST_DIR}/vmem_bench.cpp)
target_link_libraries(vmem_bench PRIVATE drawkit benchmark::benchmark_main)
