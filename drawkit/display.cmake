# Display detection and driver loading, the library globals, the mouse routine and paths. The flic
# converter links its own build of the driver-loading module (drawkit_flicport) before drawkit.
target_sources(drawkit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/globals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drawkit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mevnt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path.cpp)

add_library(drawkit_flicport OBJECT ${CMAKE_CURRENT_LIST_DIR}/drawkit.cpp)
target_compile_definitions(drawkit_flicport PRIVATE DRAWKIT_FLICPORT=1)
target_link_libraries(drawkit_flicport PUBLIC platform)
