rovkit_test(buffer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/buffer_test.cpp LIBS drawkit)
