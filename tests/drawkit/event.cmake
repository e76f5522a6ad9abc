rovkit_test(event_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_test.cpp LIBS drawkit)
