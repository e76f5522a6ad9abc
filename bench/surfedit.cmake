# Surface-editor previews per second: sphere and flat, untextured and with each texture kind.
if(TARGET surfedit_lib)
  add_executable(surfedit_bench ${CMAKE_CURRENT_LIST_DIR}/surfedit_bench.cpp)
  target_link_libraries(surfedit_bench PRIVATE surfedit_lib benchmark::benchmark_main)
endif()
