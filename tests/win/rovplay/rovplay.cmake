rovkit_test(rovplay_options_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/player_fixture.cpp LIBS rovplay_lib)
rovkit_test(rovplay_player_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/player_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/player_fixture.cpp LIBS rovplay_lib)
add_dependencies(rovplay_options_test rov)
add_dependencies(rovplay_player_test rov)
