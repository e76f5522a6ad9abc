rovkit_test(player_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/player_open_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/player_load_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/player_step_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ticker_test.cpp
  LIBS drawkit)
# rovbuild's animations played by the DOS player (rovbuild runs as a subprocess).
rovkit_test(player_road_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/player_road_test.cpp LIBS drawkit LABELS e2e)
add_dependencies(player_road_test rovbuild)
