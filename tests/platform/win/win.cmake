# A small library module for the LoadLibrary tests, found beside the test program as libwintestmod.so.
add_library(wintestmod SHARED ${CMAKE_CURRENT_LIST_DIR}/testmod.cpp)
target_link_libraries(wintestmod PRIVATE platform)

rovkit_test(win_layer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/win_fixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/kernel_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/user_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gdi_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/mm_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/backend_test.cpp
  LIBS platform)
add_dependencies(win_layer wintestmod)
