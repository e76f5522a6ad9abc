rovkit_test(rovplay_options_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/player_fixture.cpp LIBS rovplay_lib)
rovkit_test(rovplay_player_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/player_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/player_fixture.cpp LIBS rovplay_lib)
add_dependencies(rovplay_options_test rov)
add_dependencies(rovplay_player_test rov)
rovkit_test(rovplay_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/player_fixture.cpp
            LIBS rovplay_lib LABELS e2e)
add_dependencies(rovplay_e2e_test rovplay rov)
if(TARGET rovbuild)
  add_dependencies(rovplay_e2e_test rovbuild)
endif()
rovkit_test(rovplay_golden_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/golden_test.cpp LIBS rovplay_lib LABELS e2e)
add_dependencies(rovplay_golden_test rovplay rov)
if(TARGET rovbuild)
  add_dependencies(rovplay_golden_test rovbuild)
endif()
