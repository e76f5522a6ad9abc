# The event system (the mouse routine and keyboard wrappers, mevnt.cpp, are listed with the display
# modules).
target_sources(drawkit PRIVATE ${CMAKE_CURRENT_LIST_DIR}/event.cpp)
