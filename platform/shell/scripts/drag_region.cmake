# The drag-region page script, embedded as a constant (<keldrin/shell/drag_region_script.hpp>).
set(_drag_js "${CMAKE_CURRENT_LIST_DIR}/drag_region.js")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_drag_js}")
file(READ "${_drag_js}" KELDRIN_DRAG_SCRIPT)
configure_file("${CMAKE_CURRENT_LIST_DIR}/drag_region_script.hpp.in"
               "${CMAKE_BINARY_DIR}/generated/keldrin/shell/drag_region_script.hpp" @ONLY)
add_library(keldrin_drag_script INTERFACE)
target_include_directories(keldrin_drag_script INTERFACE "${CMAKE_BINARY_DIR}/generated")
