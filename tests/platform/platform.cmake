rovkit_test(platform_dos SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dos_files_test.cpp)
