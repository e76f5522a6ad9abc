rovkit_test(emsxms_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/emsxms_test.cpp LIBS drawkit)
