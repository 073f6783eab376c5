# The page scripts the shell injects, each embedded as a constant:
# keldrin_page_script(<name> <purpose>) reads scripts/<name>.js and makes target
# keldrin_<name>_script with the header <keldrin/shell/<name>_script.hpp>, which defines
# `keldrin::shell::<name>_script`. The scripts are linted with the page's tooling
# (web/: npm run lint:shell-scripts).
function(keldrin_page_script name purpose)
  set(_js "${PROJECT_SOURCE_DIR}/platform/shell/scripts/${name}.js")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_js}")
  file(READ "${_js}" KELDRIN_SCRIPT_TEXT)
  set(KELDRIN_SCRIPT_NAME "${name}")
  set(KELDRIN_SCRIPT_PURPOSE "${purpose}")
  configure_file("${PROJECT_SOURCE_DIR}/platform/shell/scripts/page_script.hpp.in"
                 "${CMAKE_BINARY_DIR}/generated/keldrin/shell/${name}_script.hpp" @ONLY)
  add_library(keldrin_${name}_script INTERFACE)
  target_include_directories(keldrin_${name}_script INTERFACE "${CMAKE_BINARY_DIR}/generated")
endfunction()
