# Display-driver speed: deltas XORed onto the screen, row transfers and bars.
add_executable(display_bench ${CMAKE_CURRENT_LIST_DIR}/display_bench.cpp ${CMAKE_SOURCE_DIR}/tests/support/rov_writer.cpp)
target_link_libraries(display_bench PRIVATE platform benchmark::benchmark_main)
