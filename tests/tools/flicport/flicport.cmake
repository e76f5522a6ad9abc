# The flic converter: reader, writer and program in process (unit), the built program as a
# subprocess with ffmpeg and Pillow as oracles (e2e). The reader's fuzz target is fuzz/flic.cpp.
rovkit_test(flicport_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/flicport_e2e_test.cpp
  LIBS flicport_lib
  LABELS e2e)
add_dependencies(flicport_e2e_test flicport)
rovkit_test(flicport_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/flicport_unit_test.cpp
  LIBS flicport_lib)
