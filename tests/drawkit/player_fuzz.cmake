# libFuzzer target for the DOS player: OpenAnimation, LoadAnimation and stepping on the simulated
# machine. The machine, the drivers' layer and the library modules the player needs are compiled
# with clang++ (one command a source, so they build in parallel) when the GIF/TIFF fuzz fragment
# found clang++ and its fuzzer runtime; seeds come from a small writer built with the project.
if(ROVKIT_CLANGXX AND ROVKIT_FUZZ_WORKS)
  set(_fz ${CMAKE_BINARY_DIR}/fuzz/player)
  file(MAKE_DIRECTORY ${_fz}/obj ${CMAKE_BINARY_DIR}/fuzz/corpus_player)
  file(GLOB _fz_platform CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/platform/pc/*.cpp ${CMAKE_SOURCE_DIR}/platform/dos/*.cpp
    ${CMAKE_SOURCE_DIR}/platform/bios/*.cpp ${CMAKE_SOURCE_DIR}/platform/mem/*.cpp
    ${CMAKE_SOURCE_DIR}/platform/video/*.cpp ${CMAKE_SOURCE_DIR}/platform/sound/*.cpp
    ${CMAKE_SOURCE_DIR}/platform/host/*.cpp)
  list(FILTER _fz_platform EXCLUDE REGEX "/mk[a-z]+\\.cpp$")
  set(_fz_sources ${_fz_platform} ${CMAKE_CURRENT_LIST_DIR}/fuzz_player.cpp)
  foreach(_m player playstep ticker ems xms path globals drawkit mevnt event gif gif2 lzw image buffer
             sblaster voc slots rovfile)
    list(APPEND _fz_sources ${CMAKE_SOURCE_DIR}/drawkit/${_m}.cpp)
  endforeach()
  set(_fz_flags -std=c++20 -g -O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined
                -I${CMAKE_SOURCE_DIR} -I${CMAKE_BINARY_DIR}/generated
                -DROVKIT_DRIVER_DIR="${ROVKIT_DRIVER_DIR}")
  set(_fz_objs)
  foreach(_s IN LISTS _fz_sources)
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_s})
    string(REPLACE "/" "_" _o ${_rel})
    set(_o ${_fz}/obj/${_o}.o)
    add_custom_command(OUTPUT ${_o}
      COMMAND ${ROVKIT_CLANGXX} ${_fz_flags} -fsanitize=fuzzer-no-link -MD -MF ${_o}.d -c ${_s} -o ${_o}
      DEPENDS ${_s} font_tables DEPFILE ${_o}.d
      COMMENT "fuzz_player: ${_rel}" VERBATIM)
    list(APPEND _fz_objs ${_o})
  endforeach()
  set(_fz_exe ${CMAKE_BINARY_DIR}/fuzz/fuzz_player)
  add_custom_command(OUTPUT ${_fz_exe}
    COMMAND ${ROVKIT_CLANGXX} -fsanitize=fuzzer,address,undefined ${_fz_objs} -lpng -o ${_fz_exe}
    DEPENDS ${_fz_objs} COMMENT "libFuzzer target fuzz_player" VERBATIM)
  add_executable(fuzz_player_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_player_seeds.cpp)
  target_link_libraries(fuzz_player_seeds PRIVATE testsupport)
  add_custom_target(fuzz_player ALL DEPENDS ${_fz_exe} display_drivers)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/player.dict
    "\"RO\"\n\"\\x52\\x4F\\x07\\x06\"\n\"\\x52\\x4F\\x18\\x05\"\n\"\\x03\\x04\\x00\\x02\\x00\"\n\"\\x09\\x01\\x00\"\n\"\\x00\\x00\"\n\"\\x02\\x00\"\n\"\\x04\\x00\\x00\"\n\"\\x0A\\x03\\x00\"\n\"\\x01\"\n")
  add_test(NAME fuzz_player
    COMMAND sh -c "$<TARGET_FILE:fuzz_player_seeds> ${CMAKE_BINARY_DIR}/fuzz/corpus_player && ${_fz_exe} -max_total_time=15 -seed=1 -rss_limit_mb=2048 -max_len=4096 -dict=${CMAKE_BINARY_DIR}/fuzz/player.dict ${CMAKE_BINARY_DIR}/fuzz/corpus_player")
  set_tests_properties(fuzz_player PROPERTIES LABELS fuzz TIMEOUT 120)
endif()
