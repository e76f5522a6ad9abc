rovkit_test(platform_machine SOURCES ${CMAKE_CURRENT_LIST_DIR}/machine_test.cpp)
rovkit_test(platform_dos SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dos_memory_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dos_files_test.cpp)
rovkit_test(platform_bios SOURCES ${CMAKE_CURRENT_LIST_DIR}/bios_test.cpp)
rovkit_test(platform_mem SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_test.cpp)
rovkit_test(platform_host SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_test.cpp)
