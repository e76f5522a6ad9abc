rovkit_test(dialog_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/slider_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/dialog_open_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/dialog_draw_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/dialog_edit_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/dialog_mouse_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/critical_test.cpp
  LIBS drawkit)
# Captures read back with Pillow.
rovkit_test(dialog_capture_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dialog_capture_test.cpp LIBS drawkit LABELS e2e)
