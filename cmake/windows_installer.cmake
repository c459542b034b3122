# The installer next to sayo.exe (sayo-VERSION-setup.exe): NSIS around a copy of sayo.exe
# without its debugging information (installer/sayo.nsi).
find_program(SAYO_MAKENSIS makensis REQUIRED)
find_program(SAYO_MINGW_STRIP ${SAYO_MINGW_HOST}-strip REQUIRED)
set(SAYO_INSTALLER ${CMAKE_BINARY_DIR}/sayo-${PROJECT_VERSION}-setup.exe CACHE INTERNAL "")
set(stripped ${CMAKE_BINARY_DIR}/installer/sayo.exe)
add_custom_command(OUTPUT ${SAYO_INSTALLER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/installer
  COMMAND ${SAYO_MINGW_STRIP} -o ${stripped} $<TARGET_FILE:sayo>
  COMMAND ${SAYO_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DEXE=${stripped} -DOUTFILE=${SAYO_INSTALLER} ${PROJECT_SOURCE_DIR}/installer/sayo.nsi
  DEPENDS sayo ${PROJECT_SOURCE_DIR}/installer/sayo.nsi
  COMMENT "Building the Windows installer"
  VERBATIM)
add_custom_target(sayo_installer ALL DEPENDS ${SAYO_INSTALLER})
