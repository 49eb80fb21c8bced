# System libraries, all from Debian packages installed by scripts/setup.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)
# The filter of the agent's command sandbox.
pkg_check_modules(SECCOMP REQUIRED IMPORTED_TARGET libseccomp)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
# The desktop shell's toolkit (linked only into tavik-app).
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
# GModule's flags export every symbol of the program that links it, so that
# a plug-in or a UI description can look up the program's own functions.
# Nothing here looks anything up that way, and with the whole back end in the
# dynamic symbol table each of those programs carried hundreds of megabytes
# of symbols and took seconds longer to link and to start.
foreach(tavik_gtk_target PkgConfig::GTK3 PkgConfig::WEBKITGTK)
  get_target_property(tavik_gtk_link_options ${tavik_gtk_target} INTERFACE_LINK_OPTIONS)
  if(tavik_gtk_link_options)
    list(REMOVE_ITEM tavik_gtk_link_options "-Wl,--export-dynamic")
    set_target_properties(${tavik_gtk_target} PROPERTIES INTERFACE_LINK_OPTIONS "${tavik_gtk_link_options}")
  endif()
endforeach()
