rovkit_test(tiff_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tiff_test.cpp LIBS drawkit)
rovkit_test(tiff_screen_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tiff_screen_test.cpp LIBS drawkit)
rovkit_test(tiff_oracle_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tiff_oracle_test.cpp LIBS drawkit LABELS e2e)
