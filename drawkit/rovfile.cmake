# The ROV format module: its own small library without platform dependencies, so that the Windows
# playback library can link it too; the DOS library carries it.
add_library(rovfile STATIC ${CMAKE_CURRENT_LIST_DIR}/rovfile.cpp)
target_include_directories(rovfile PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(drawkit PUBLIC rovfile)
