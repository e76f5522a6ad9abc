rovkit_test(rov_codec_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_test.cpp LIBS rov_codec)
rovkit_test(rov_load_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/load_test.cpp ${CMAKE_CURRENT_LIST_DIR}/rov_fixture.cpp
            LIBS rov rov_codec)
rovkit_test(rov_play_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/play_test.cpp ${CMAKE_CURRENT_LIST_DIR}/rov_fixture.cpp
            LIBS rov rov_codec)
rovkit_test(rov_writer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/writer_test.cpp ${CMAKE_CURRENT_LIST_DIR}/rov_fixture.cpp
            LIBS rov rov_codec)
rovkit_test(rov_sound_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_test.cpp ${CMAKE_CURRENT_LIST_DIR}/rov_fixture.cpp
            LIBS rov rov_codec)
rovkit_test(rov_draw_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/draw_test.cpp ${CMAKE_CURRENT_LIST_DIR}/rov_fixture.cpp
            LIBS rov rov_codec)
rovkit_test(rov_crossroad_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/crossroad_test.cpp ${CMAKE_CURRENT_LIST_DIR}/rov_fixture.cpp
            LIBS rov rov_codec LABELS e2e)
