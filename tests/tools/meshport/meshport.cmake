# The DXF converter: reader, mesh builder and writer in process (unit) and the built program as a
# subprocess (e2e). Its fuzz target is fuzz/dxf.cpp.
rovkit_test(meshport_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reader_test.cpp ${CMAKE_CURRENT_LIST_DIR}/mesh_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/vxm_test.cpp
  LIBS meshport_lib)
rovkit_test(meshport_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ezdxf_test.cpp
  LIBS meshport_lib
  LABELS e2e)
add_dependencies(meshport_e2e_test meshport)
