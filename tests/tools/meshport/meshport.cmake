# The DXF converter: reader, mesh builder and writer in process (unit), the built program as a
# subprocess (e2e), and a short libFuzzer run over the reader when clang++ is at hand (fuzz).
rovkit_test(meshport_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reader_test.cpp ${CMAKE_CURRENT_LIST_DIR}/mesh_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/vxm_test.cpp
  LIBS meshport_lib)
rovkit_test(meshport_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ezdxf_test.cpp
  LIBS meshport_lib
  LABELS e2e)
add_dependencies(meshport_e2e_test meshport)

find_program(ROVKIT_CLANGXX clang++)
if(ROVKIT_CLANGXX AND NOT ROVKIT_SANITIZE)
  # The reader and the converter built with clang's fuzzer and AddressSanitizer instrumentation,
  # over the platform library as built.
  set(_mp ${CMAKE_SOURCE_DIR}/tools/meshport)
  set(_fuzz_sources ${CMAKE_CURRENT_LIST_DIR}/fuzz_dxf.cpp ${_mp}/dxfread.cpp ${_mp}/dxfmesh.cpp
                    ${_mp}/vxmwrite.cpp ${_mp}/meshconv.cpp)
  set(_fuzz_bin ${CMAKE_BINARY_DIR}/bin/meshport_fuzz)
  add_custom_command(OUTPUT ${_fuzz_bin}
    COMMAND ${ROVKIT_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address -I${CMAKE_SOURCE_DIR}
            ${_fuzz_sources} $<TARGET_FILE:drawkit> $<TARGET_FILE:rovfile> $<TARGET_FILE:platform>
            -Wl,-rpath,${CMAKE_BINARY_DIR}/bin -o ${_fuzz_bin}
    DEPENDS ${_fuzz_sources} ${_mp}/meshconv.h drawkit rovfile platform
    COMMENT "Building the DXF reader fuzz target with clang++")
  add_custom_target(meshport_fuzz ALL DEPENDS ${_fuzz_bin})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/meshport_fuzz_corpus)
  add_test(NAME meshport_fuzz
    COMMAND ${_fuzz_bin} -runs=3000 -max_len=4096 -seed=1 ${CMAKE_BINARY_DIR}/meshport_fuzz_corpus
            ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus)
  set_tests_properties(meshport_fuzz PROPERTIES LABELS fuzz TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
