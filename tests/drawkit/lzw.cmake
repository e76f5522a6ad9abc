rovkit_test(lzw_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lzw_test.cpp LIBS drawkit)
