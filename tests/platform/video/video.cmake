rovkit_test(video_driver_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/mouse_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/delta_test.cpp
  LIBS platform)
rovkit_test(video_adapter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/adapter_test.cpp
  LIBS platform)
