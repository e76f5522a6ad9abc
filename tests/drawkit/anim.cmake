rovkit_test(anim_coder_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/anim_coder_test.cpp LIBS drawkit)
