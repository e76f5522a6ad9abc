# The flic converter: reader, writer and program in process (unit), the built program as a
# subprocess with ffmpeg and Pillow as oracles (e2e), and a short libFuzzer run over the reader.
rovkit_test(flicport_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/flicport_e2e_test.cpp
  LIBS flicport_lib
  LABELS e2e)
add_dependencies(flicport_e2e_test flicport)
rovkit_test(flicport_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/flicport_unit_test.cpp
  LIBS flicport_lib)

find_program(ROVKIT_CLANGXX clang++)
if(ROVKIT_CLANGXX AND NOT ROVKIT_SANITIZE)
  # The reader built with clang's fuzzer and AddressSanitizer instrumentation, over the platform
  # and drawkit libraries as built. The corpus holds flics made by the test-side writer.
  set(_fp ${CMAKE_SOURCE_DIR}/tools/flicport)
  set(_fuzz_sources ${CMAKE_CURRENT_LIST_DIR}/fuzz_flic.cpp ${_fp}/flicread.cpp)
  set(_fuzz_bin ${CMAKE_BINARY_DIR}/bin/flicport_fuzz)
  add_custom_command(OUTPUT ${_fuzz_bin}
    COMMAND ${ROVKIT_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address -I${CMAKE_SOURCE_DIR}
            ${_fuzz_sources} $<TARGET_FILE:drawkit> $<TARGET_FILE:rovfile> $<TARGET_FILE:platform>
            -Wl,-rpath,${CMAKE_BINARY_DIR}/bin -o ${_fuzz_bin}
    DEPENDS ${_fuzz_sources} ${_fp}/flicport.h drawkit rovfile platform
    COMMENT "Building the flic reader fuzz target with clang++")
  add_custom_target(flicport_fuzz ALL DEPENDS ${_fuzz_bin})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/flicport_fuzz_corpus)
  add_test(NAME flicport_fuzz
    COMMAND ${_fuzz_bin} -runs=2000 -max_len=4096 -seed=1 ${CMAKE_BINARY_DIR}/flicport_fuzz_corpus
            ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus)
  set_tests_properties(flicport_fuzz PROPERTIES LABELS fuzz TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
