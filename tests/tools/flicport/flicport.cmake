# The flic converter: reader, writer and program in process (unit), the built program as a
# subprocess with ffmpeg and Pillow as oracles (e2e), and a short libFuzzer run over the reader.
rovkit_test(flicport_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/flicport_e2e_test.cpp
  LIBS flicport_lib
  LABELS e2e)
add_dependencies(flicport_e2e_test flicport)
