# The DOS player: the animation reader, stepping and timed playback, and the interval-timer clock.
target_sources(drawkit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/player.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playstep.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ticker.cpp)
