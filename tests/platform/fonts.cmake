# The font tests compare the layer's text with the build's font files, read through the Debian tool
# pcf2bdf into BDF, apart from the build's own conversion (mkfont).
find_program(ROVKIT_PCF2BDF pcf2bdf)
if(NOT ROVKIT_PCF2BDF)
  message(FATAL_ERROR "pcf2bdf is missing: the font tests read the font files with it; install the Debian package pcf2bdf (scripts/deps)")
endif()
set(_bdf_dir ${CMAKE_BINARY_DIR}/test-fonts)
add_custom_command(OUTPUT ${_bdf_dir}/dos.bdf ${_bdf_dir}/system.bdf
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_bdf_dir}
  COMMAND ${ROVKIT_PCF2BDF} -o ${_bdf_dir}/dos.bdf ${ROVKIT_DOS_FONT}
  COMMAND ${ROVKIT_PCF2BDF} -o ${_bdf_dir}/system.bdf ${ROVKIT_SYSTEM_FONT}
  DEPENDS ${ROVKIT_DOS_FONT} ${ROVKIT_SYSTEM_FONT}
  COMMENT "Font files as BDF for the font tests")
add_custom_target(test_font_files DEPENDS ${_bdf_dir}/dos.bdf ${_bdf_dir}/system.bdf)

rovkit_test(platform_fonts
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/font_test.cpp ${CMAKE_CURRENT_LIST_DIR}/win/win_fixture.cpp
  LIBS platform)
add_dependencies(platform_fonts test_font_files)
target_compile_definitions(platform_fonts PRIVATE
  ROVKIT_TEST_DOS_BDF="${_bdf_dir}/dos.bdf" ROVKIT_TEST_SYSTEM_BDF="${_bdf_dir}/system.bdf")

# The converter itself, run as the build runs it.
rovkit_test(platform_mkfont SOURCES ${CMAKE_CURRENT_LIST_DIR}/mkfont_test.cpp LABELS e2e)
add_dependencies(platform_mkfont mkfont)
target_compile_definitions(platform_mkfont PRIVATE ROVKIT_MKFONT="${CMAKE_BINARY_DIR}/host-tools/mkfont"
  ROVKIT_DOS_FONT="${ROVKIT_DOS_FONT}" ROVKIT_SYSTEM_FONT="${ROVKIT_SYSTEM_FONT}")
