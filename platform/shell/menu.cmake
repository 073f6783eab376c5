# The application menu: model and its GtkApplication rendering.
pkg_check_modules(KELDRIN_MENU_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
add_library(keldrin_shell_menu STATIC src/menu.cpp src/menu_gtk.cpp)
target_include_directories(keldrin_shell_menu PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                                     "${CMAKE_SOURCE_DIR}")
target_link_libraries(keldrin_shell_menu PUBLIC PkgConfig::KELDRIN_MENU_GTK
                                         PRIVATE keldrin_warnings)
