# libFuzzer targets for ReadGIF and ReadTIFF. They are built with clang++ straight from the module
# sources and an in-memory stand-in for the DOS file calls (fuzz_memfile.cpp), only when clang++
# and its fuzzer runtime are there, and run briefly by CTest under the label `fuzz`.
find_program(ROVKIT_CLANGXX clang++)
if(ROVKIT_CLANGXX AND NOT DEFINED ROVKIT_FUZZ_WORKS)
  set(_probe ${CMAKE_BINARY_DIR}/fuzz_probe.cpp)
  file(WRITE ${_probe} "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(COMMAND ${ROVKIT_CLANGXX} -fsanitize=fuzzer,address ${_probe} -o ${CMAKE_BINARY_DIR}/fuzz_probe
                  RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
  if(_rc EQUAL 0)
    set(ROVKIT_FUZZ_WORKS ON CACHE INTERNAL "clang++ builds libFuzzer targets")
  else()
    set(ROVKIT_FUZZ_WORKS OFF CACHE INTERNAL "clang++ builds libFuzzer targets")
  endif()
endif()

if(ROVKIT_CLANGXX AND ROVKIT_FUZZ_WORKS)
  set(_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz)
  file(MAKE_DIRECTORY ${_fuzz_dir})
  file(WRITE ${_fuzz_dir}/gif.dict
    "\"GIF87a\"\n\"GIF89a\"\n\"\\x2C\\x00\\x00\\x00\\x00\"\n\"\\x21\\xF9\\x04\"\n\"\\x21\\xFE\"\n\"\\x3B\"\n\"\\x08\\xFF\"\n\"\\x02\\x02\"\n")
  file(WRITE ${_fuzz_dir}/tiff.dict
    "\"II*\\x00\\x08\\x00\\x00\\x00\"\n\"\\x00\\x01\\x03\\x00\\x01\\x00\\x00\\x00\"\n\"\\x01\\x01\\x03\\x00\\x01\\x00\\x00\\x00\"\n\"\\x02\\x01\\x03\\x00\"\n\"\\x06\\x01\\x03\\x00\"\n\"\\x11\\x01\\x04\\x00\"\n\"\\x15\\x01\\x03\\x00\"\n\"\\x16\\x01\\x03\\x00\"\n\"\\x40\\x01\\x03\\x00\"\n\"\\x0A\\x01\\x03\\x00\"\n")
  set(_src ${CMAKE_SOURCE_DIR})
  foreach(_kind gif tiff)
    if(_kind STREQUAL "gif")
      set(_mods ${_src}/drawkit/gif.cpp ${_src}/drawkit/lzw.cpp)
    else()
      set(_mods ${_src}/drawkit/tiff.cpp ${_src}/drawkit/buffer.cpp)
    endif()
    set(_exe ${_fuzz_dir}/fuzz_${_kind})
    set(_in ${CMAKE_CURRENT_LIST_DIR}/fuzz_${_kind}.cpp ${CMAKE_CURRENT_LIST_DIR}/fuzz_memfile.cpp ${_mods})
    add_custom_command(OUTPUT ${_exe}
      COMMAND ${ROVKIT_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
              -fno-sanitize-recover=undefined -I${_src} ${_in} -o ${_exe}
      DEPENDS ${_in} ${_src}/drawkit/image.h ${_src}/drawkit/gif.h ${_src}/drawkit/tiff.h
              ${_src}/drawkit/lzw.h ${_src}/drawkit/buffer.h ${CMAKE_CURRENT_LIST_DIR}/fuzz_memfile.h
      COMMENT "libFuzzer target fuzz_${_kind}")
    add_custom_target(fuzz_${_kind} ALL DEPENDS ${_exe})
    file(MAKE_DIRECTORY ${_fuzz_dir}/corpus_${_kind})
    add_test(NAME fuzz_${_kind}
      COMMAND ${_exe} -max_total_time=15 -seed=1 -rss_limit_mb=2048 -dict=${_fuzz_dir}/${_kind}.dict
              ${_fuzz_dir}/corpus_${_kind})
    set_tests_properties(fuzz_${_kind} PROPERTIES LABELS fuzz TIMEOUT 120)
  endforeach()
endif()
