rovkit_test(path_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/path_test.cpp LIBS drawkit)
