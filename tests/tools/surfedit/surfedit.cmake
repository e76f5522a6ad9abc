# The surface editor's modules: SRF files, renderer, colour matching and textures in process.
rovkit_test(surfedit_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/srf_test.cpp ${CMAKE_CURRENT_LIST_DIR}/colour_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/texture_test.cpp ${CMAKE_CURRENT_LIST_DIR}/render_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/preview_capture_test.cpp
  LIBS surfedit_lib)

# A short libFuzzer run over the SRF reader and the renderer when clang++ is at hand.
find_program(ROVKIT_CLANGXX clang++)
if(ROVKIT_CLANGXX AND NOT ROVKIT_SANITIZE)
  set(_se ${CMAKE_SOURCE_DIR}/tools/surfedit)
  set(_fuzz_sources ${CMAKE_CURRENT_LIST_DIR}/fuzz_srf.cpp ${_se}/surface.cpp ${_se}/render.cpp
                    ${_se}/colour.cpp ${_se}/texture.cpp ${_se}/imagetex.cpp)
  set(_fuzz_bin ${CMAKE_BINARY_DIR}/bin/surfedit_fuzz)
  add_custom_command(OUTPUT ${_fuzz_bin}
    COMMAND ${ROVKIT_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -I${CMAKE_SOURCE_DIR}
            ${_fuzz_sources} $<TARGET_FILE:drawkit> $<TARGET_FILE:rovfile> $<TARGET_FILE:platform>
            -Wl,-rpath,${CMAKE_BINARY_DIR}/bin -o ${_fuzz_bin}
    DEPENDS ${_fuzz_sources} ${_se}/surfedit.h ${_se}/numeric.h ${CMAKE_CURRENT_LIST_DIR}/palette_screen.h
            drawkit rovfile platform
    COMMENT "Building the SRF reader fuzz target with clang++")
  add_custom_target(surfedit_fuzz ALL DEPENDS ${_fuzz_bin})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/surfedit_fuzz_corpus)
  add_test(NAME surfedit_fuzz
    COMMAND ${_fuzz_bin} -max_total_time=20 -max_len=1024 -seed=1 ${CMAKE_BINARY_DIR}/surfedit_fuzz_corpus
            ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus)
  set_tests_properties(surfedit_fuzz PROPERTIES LABELS fuzz TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
