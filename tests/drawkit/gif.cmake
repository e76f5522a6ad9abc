rovkit_test(gif_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gif_test.cpp LIBS drawkit)
rovkit_test(gif_screen_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gif_screen_test.cpp LIBS drawkit)
rovkit_test(gif_oracle_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gif_oracle_test.cpp LIBS drawkit LABELS e2e)
