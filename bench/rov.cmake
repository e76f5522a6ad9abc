add_executable(rov_bench ${CMAKE_CURRENT_LIST_DIR}/rov_bench.cpp ${CMAKE_SOURCE_DIR}/tests/support/rov_writer.cpp)
target_link_libraries(rov_bench PRIVATE rov rov_codec platform benchmark::benchmark_main)
