rovkit_test(vmem_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vmem_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/vmem_model_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/vmem_exit_test.cpp
  LIBS drawkit)
