rovkit_test(targa_unit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/targa_unit_test.cpp LIBS targa)
rovkit_test(rovbuild_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rovbuild_test.cpp LIBS targa)
rovkit_test(rovbuild_cli_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rovbuild_cli_test.cpp LABELS e2e)
rovkit_test(stillbuild_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/stillbuild_test.cpp LIBS targa)
