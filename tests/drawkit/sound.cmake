rovkit_test(sound_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sblaster_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voc_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slots_test.cpp
  LIBS drawkit)
rovkit_test(sound_oracle_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/voc_oracle_test.cpp LIBS drawkit LABELS e2e)
