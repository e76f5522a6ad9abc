# ROV recorder and its row-delta encoder.
target_sources(drawkit PRIVATE ${CMAKE_CURRENT_LIST_DIR}/anim.cpp ${CMAKE_CURRENT_LIST_DIR}/skip.cpp)

# The flicport build of the recorder: the same source with the frame-delay setters. A program links
# these objects before the drawkit library, so they take the place of the plain recorder.
add_library(drawkit_anim_flicport OBJECT ${CMAKE_CURRENT_LIST_DIR}/anim.cpp)
target_compile_definitions(drawkit_anim_flicport PRIVATE DRAWKIT_FLICPORT_BUILD=1)
target_link_libraries(drawkit_anim_flicport PUBLIC platform rovfile)
