rovkit_test(platform_machine SOURCES ${CMAKE_CURRENT_LIST_DIR}/machine_test.cpp)
rovkit_test(platform_dos SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dos_memory_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dos_files_test.cpp)
rovkit_test(platform_bios SOURCES ${CMAKE_CURRENT_LIST_DIR}/bios_test.cpp)
rovkit_test(platform_mem SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_test.cpp)
rovkit_test(platform_host SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_test.cpp)
rovkit_test(platform_sound SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_test.cpp)

# The small program run both ways: in process, and as the built binary.
add_executable(dosdemo ${CMAKE_CURRENT_LIST_DIR}/dosdemo_entry.cpp ${CMAKE_CURRENT_LIST_DIR}/dosdemo.cpp)
target_link_libraries(dosdemo PRIVATE platform)
rovkit_test(platform_run_inproc SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/run_inproc_test.cpp ${CMAKE_CURRENT_LIST_DIR}/dosdemo.cpp)
rovkit_test(platform_run_binary SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_binary_test.cpp LABELS e2e)
add_dependencies(platform_run_binary dosdemo)

# The window backend (SDL2): built programs under SDL's dummy video driver and under Xvfb, and its
# sound through SDL's disk audio driver.
# The frame-rate and screenshot checks measure host time: they run alone (RUN_SERIAL), not beside
# the rest of the suite.
add_executable(platform_window ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp
               ${CMAKE_SOURCE_DIR}/tests/win/rovplay/player_fixture.cpp)
target_link_libraries(platform_window PRIVATE rovplay_lib testsupport GTest::gtest GTest::gtest_main)
gtest_discover_tests(platform_window NO_PRETTY_VALUES
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  PROPERTIES LABELS e2e RUN_SERIAL TRUE
             ENVIRONMENT "BRAMWICK=${ROVKIT_DRIVER_DIR};ROVKIT_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
  DISCOVERY_TIMEOUT 60)
add_dependencies(platform_window rovplay rov dosdemo)
rovkit_test(platform_window_sound SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_sound_test.cpp LIBS drawkit LABELS e2e)
