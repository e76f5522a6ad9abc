rovkit_test(rov_codec_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_test.cpp LIBS rov_codec)
