rovkit_test(event_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_test.cpp LIBS drawkit)
rovkit_test(event_save_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_save_test.cpp LIBS drawkit LABELS e2e)
