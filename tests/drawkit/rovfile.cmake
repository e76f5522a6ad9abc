rovkit_test(rovfile_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rovfile_test.cpp LIBS rovfile)
