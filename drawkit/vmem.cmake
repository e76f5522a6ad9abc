target_sources(drawkit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ems.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vmem.cpp)
