# The dialogs: the slider control, the dialog model, drawing, opening and closing and the editing
# loop, the screen-redraw hook and the critical-error box.
target_sources(drawkit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/slider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialog2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/redraw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/critical.cpp)
