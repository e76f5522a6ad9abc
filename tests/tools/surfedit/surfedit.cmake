# The surface editor's modules: SRF files, renderer, colour matching and textures in process.
rovkit_test(surfedit_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/srf_test.cpp
  LIBS surfedit_lib)
