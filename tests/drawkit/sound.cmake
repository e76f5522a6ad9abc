rovkit_test(sound_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sblaster_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voc_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slots_test.cpp
  LIBS drawkit)
rovkit_test(sound_oracle_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/voc_oracle_test.cpp LIBS drawkit LABELS e2e)

# A short libFuzzer run of LoadVoc and a simulated playback when clang++ is at hand: the sound
# modules built with clang's fuzzer and sanitizer instrumentation, over the platform library as built.
find_program(ROVKIT_CLANGXX clang++)
if(ROVKIT_CLANGXX AND NOT ROVKIT_SANITIZE)
  set(_dk ${CMAKE_SOURCE_DIR}/drawkit)
  set(_voc_fuzz_sources ${CMAKE_CURRENT_LIST_DIR}/fuzz_voc.cpp ${_dk}/voc.cpp ${_dk}/sblaster.cpp
                        ${_dk}/ems.cpp ${_dk}/xms.cpp
                        ${CMAKE_SOURCE_DIR}/tests/support/voc_writer.cpp)
  set(_voc_fuzz_bin ${CMAKE_BINARY_DIR}/bin/voc_fuzz)
  set(_voc_fuzz_dir ${CMAKE_BINARY_DIR}/voc_fuzz)
  file(MAKE_DIRECTORY ${_voc_fuzz_dir}/corpus)
  file(WRITE ${_voc_fuzz_dir}/voc.dict
    "\"Creative Voice File\\x1A\\x1A\\x00\\x0A\\x01\\x29\\x11\"\n\"\\x01\\x10\\x00\\x00\\xA5\\x00\"\n\"\\x02\\x08\\x00\\x00\"\n\"\\x03\\x03\\x00\\x00\\xFF\\x00\\xA5\"\n\"\\x04\\x02\\x00\\x00\"\n\"\\x05\\x04\\x00\\x00\"\n\"\\x06\\x02\\x00\\x00\\x02\\x00\"\n\"\\x07\\x00\\x00\\x00\"\n\"\\x08\\x04\\x00\\x00\\xA6\\xD2\\x00\\x01\"\n\"\\x01\\x10\\x00\\x00\\xA5\\x01\\x80\"\n")
  add_custom_command(OUTPUT ${_voc_fuzz_bin}
    COMMAND ${ROVKIT_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -I${CMAKE_SOURCE_DIR}
            ${_voc_fuzz_sources} $<TARGET_FILE:platform> -Wl,-rpath,${CMAKE_BINARY_DIR}/bin -o ${_voc_fuzz_bin}
    DEPENDS ${_voc_fuzz_sources} ${CMAKE_SOURCE_DIR}/tests/support/voc_writer.h ${_dk}/voc.h ${_dk}/sblaster.h ${_dk}/ems.h ${_dk}/xms.h platform
    COMMENT "Building the VOC fuzz target with clang++")
  add_custom_target(voc_fuzz ALL DEPENDS ${_voc_fuzz_bin})
  add_test(NAME voc_fuzz
    COMMAND ${_voc_fuzz_bin} -max_total_time=15 -max_len=12000 -seed=1 -rss_limit_mb=2048
            -dict=${_voc_fuzz_dir}/voc.dict ${_voc_fuzz_dir}/corpus)
  set_tests_properties(voc_fuzz PROPERTIES LABELS fuzz TIMEOUT 120 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
