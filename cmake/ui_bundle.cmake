# The web UI compiled into the executable: `npm run build` (Vite) writes the bundle into this
# build tree, glib-compile-resources turns it into a GResource in C, and the library
# sayo_ui_bundle carries it. The desktop shell serves it from "sayo://app/". ui/node_modules comes
# from `npm ci` (scripts/bootstrap).
if(TARGET sayo_ui_bundle)
  return()
endif()
enable_language(C)
find_program(NPM_PROGRAM npm REQUIRED)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

set(ui_root ${PROJECT_SOURCE_DIR}/ui)
set(ui_dist ${CMAKE_BINARY_DIR}/ui/dist)
set(ui_xml ${CMAKE_BINARY_DIR}/ui/sayo_ui.gresource.xml)
set(ui_c ${CMAKE_BINARY_DIR}/ui/sayo_ui_resources.c)
file(GLOB_RECURSE ui_inputs CONFIGURE_DEPENDS
  ${ui_root}/src/*.ts ${ui_root}/src/*.tsx ${ui_root}/src/*.css ${ui_root}/src/*.json ${ui_root}/src/*.svg
  ${ui_root}/public/*)
list(FILTER ui_inputs EXCLUDE REGEX "\\.test\\.tsx?$")
list(APPEND ui_inputs ${ui_root}/index.html ${ui_root}/package.json ${ui_root}/package-lock.json
  ${ui_root}/vite.config.ts ${ui_root}/tsconfig.json ${PROJECT_SOURCE_DIR}/cmake/ui_bundle_xml.cmake)

add_custom_command(
  OUTPUT ${ui_c}
  COMMAND ${NPM_PROGRAM} run --silent build -- --outDir ${ui_dist} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -DDIST=${ui_dist} -DXML=${ui_xml} -P ${PROJECT_SOURCE_DIR}/cmake/ui_bundle_xml.cmake
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${ui_dist} --target=${ui_c} --generate-source
          --c-name sayo_ui --manual-register ${ui_xml}
  WORKING_DIRECTORY ${ui_root}
  DEPENDS ${ui_inputs}
  COMMENT "Building the web UI and bundling it as a GResource"
  VERBATIM)

add_library(sayo_ui_bundle STATIC ${ui_c})
target_link_libraries(sayo_ui_bundle PUBLIC PkgConfig::GIO)
