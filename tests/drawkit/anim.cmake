rovkit_test(anim_coder_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/anim_coder_test.cpp LIBS drawkit)
rovkit_test(anim_recorder_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/anim_recorder_test.cpp LIBS drawkit)
# The flicport build's recorder objects come before the library and take the plain recorder's place.
rovkit_test(anim_flicport_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/anim_flicport_test.cpp
            $<TARGET_OBJECTS:drawkit_anim_flicport> LIBS drawkit)
# Cross-check with the playback library's decoders.
rovkit_test(anim_playback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/anim_playback_test.cpp LIBS drawkit rov_codec)
