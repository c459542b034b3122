# sayo.exe's icons (resource 1: the application and idle tray icon, 2: the recording one),
# rendered from data/icons/*.svg at build time and compiled in with windres.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(SAYO_PYTHON python3 REQUIRED)
enable_language(RC)
set(icon_dir ${CMAKE_BINARY_DIR}/data/windows)
set(sayo_windows_rc ${icon_dir}/sayo.rc)
set(icons)
foreach(name sayo sayo-recording)
  set(pngs)
  foreach(size 16 20 24 32 40 48 64 256)
    set(png ${icon_dir}/${name}-${size}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${PROJECT_SOURCE_DIR}/data/icons/${name}.svg
      DEPENDS ${PROJECT_SOURCE_DIR}/data/icons/${name}.svg
      VERBATIM)
    list(APPEND pngs ${png})
  endforeach()
  add_custom_command(OUTPUT ${icon_dir}/${name}.ico
    COMMAND ${SAYO_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/png_to_ico.py ${icon_dir}/${name}.ico ${pngs}
    DEPENDS ${pngs} ${PROJECT_SOURCE_DIR}/cmake/png_to_ico.py
    VERBATIM)
  list(APPEND icons ${icon_dir}/${name}.ico)
endforeach()
file(WRITE ${sayo_windows_rc}.in "1 ICON \"${icon_dir}/sayo.ico\"\n2 ICON \"${icon_dir}/sayo-recording.ico\"\n")
configure_file(${sayo_windows_rc}.in ${sayo_windows_rc} COPYONLY)
set_source_files_properties(${sayo_windows_rc} PROPERTIES OBJECT_DEPENDS "${icons}")
add_custom_target(sayo_windows_icons DEPENDS ${icons})
