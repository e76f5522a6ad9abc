# The file selector: wildcard matching and path normalisation, directory listing and drives; and
# the PCX and BMP image-file modules.
target_sources(drawkit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/wildcard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dirlist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pcx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bmp.cpp)
target_sources(drawkit PRIVATE ${CMAKE_CURRENT_LIST_DIR}/selfile.cpp)
