# The surface editor's modules: SRF files, renderer, colour matching and textures in process.
rovkit_test(surfedit_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/srf_test.cpp ${CMAKE_CURRENT_LIST_DIR}/colour_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/texture_test.cpp ${CMAKE_CURRENT_LIST_DIR}/render_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/preview_capture_test.cpp
  LIBS surfedit_lib)
