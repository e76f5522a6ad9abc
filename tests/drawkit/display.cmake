rovkit_test(display_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_test.cpp LIBS drawkit)
rovkit_test(display_flicport_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_flicport_test.cpp
  LIBS drawkit_flicport drawkit)
