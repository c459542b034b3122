# The web UI compiled into sayo.exe: `npm run build` (Vite) writes the bundle into this build
# tree and cmake/ui_embed.py turns it into a C++ table that the Windows shell serves from memory.
# ui/node_modules comes from `npm ci` (scripts/bootstrap).
if(TARGET sayo_ui_bundle)
  return()
endif()
find_program(NPM_PROGRAM npm REQUIRED)
find_program(SAYO_PYTHON python3 REQUIRED)

set(ui_root ${PROJECT_SOURCE_DIR}/ui)
set(ui_dist ${CMAKE_BINARY_DIR}/ui/dist)
set(ui_cpp ${CMAKE_BINARY_DIR}/ui/sayo_ui_files.cpp)
file(GLOB_RECURSE ui_inputs CONFIGURE_DEPENDS
  ${ui_root}/src/*.ts ${ui_root}/src/*.tsx ${ui_root}/src/*.css ${ui_root}/src/*.json ${ui_root}/src/*.svg
  ${ui_root}/public/*)
list(FILTER ui_inputs EXCLUDE REGEX "\\.test\\.tsx?$")
list(APPEND ui_inputs ${ui_root}/index.html ${ui_root}/package.json ${ui_root}/package-lock.json
  ${ui_root}/vite.config.ts ${ui_root}/tsconfig.json ${PROJECT_SOURCE_DIR}/cmake/ui_embed.py)

add_custom_command(
  OUTPUT ${ui_cpp}
  COMMAND ${NPM_PROGRAM} run --silent build -- --outDir ${ui_dist} --emptyOutDir --logLevel warn
  COMMAND ${SAYO_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/ui_embed.py ${ui_dist} ${ui_cpp}
  WORKING_DIRECTORY ${ui_root}
  DEPENDS ${ui_inputs}
  COMMENT "Building the web UI and embedding it"
  VERBATIM)

add_library(sayo_ui_bundle STATIC ${ui_cpp})
target_include_directories(sayo_ui_bundle PUBLIC ${PROJECT_SOURCE_DIR}/src)
