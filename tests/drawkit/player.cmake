rovkit_test(player_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/player_open_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/player_load_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/player_step_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ticker_test.cpp
  LIBS drawkit)
