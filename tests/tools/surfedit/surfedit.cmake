# The surface editor's modules: SRF files, renderer, colour matching and textures, image textures,
# the program and its dialogs in process.
rovkit_test(surfedit_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/srf_test.cpp ${CMAKE_CURRENT_LIST_DIR}/colour_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/texture_test.cpp ${CMAKE_CURRENT_LIST_DIR}/render_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/preview_capture_test.cpp ${CMAKE_CURRENT_LIST_DIR}/imagetex_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/editor_test.cpp
  LIBS surfedit_lib)

# The built editor run with input scripts, its files and captures.
rovkit_test(surfedit_session_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp LABELS e2e)
