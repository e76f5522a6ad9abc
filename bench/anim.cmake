# Recorder and rovbuild speed.
add_executable(anim_bench ${CMAKE_CURRENT_LIST_DIR}/anim_bench.cpp ${CMAKE_SOURCE_DIR}/tests/support/targa_writer.cpp)
target_link_libraries(anim_bench PRIVATE targa benchmark::benchmark_main)
target_compile_definitions(anim_bench PRIVATE ROVKIT_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
