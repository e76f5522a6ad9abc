# The Sound Blaster driver, VOC sounds and the player's sound slots.
target_sources(drawkit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sblaster.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slots.cpp)
