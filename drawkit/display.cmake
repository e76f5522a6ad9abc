# Display drivers binding, the display-mode table, the library globals, the mouse routine and paths.
target_sources(drawkit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/globals.cpp)
