# Installation and the Debian package.
#
# `cmake --install` lays out a standard tree under the prefix: bin/sayo (the web UI is compiled into
# it, nothing of it lies beside), the desktop entry, the AppStream metainfo, the icons in the hicolor
# theme (the SVGs and the PNGs rendered from them at build time), the manual page, and the copyright
# and changelog that a Debian package carries. `cpack` in the build tree packs that tree into a .deb
# whose library dependencies dpkg-shlibdeps works out. The version everywhere is the project()
# VERSION of the top CMakeLists.txt.
# A tree without the desktop application (Windows, or the app module skipped) has nothing to package.
if(WIN32 OR NOT TARGET sayo_icons)
  return()
endif()
include(GNUInstallDirs)

set(SAYO_PACKAGE_MAINTAINER "Nolvik <sayo@nolvik.com>" CACHE STRING "Maintainer of the Debian package (Name <address>)")
set(sayo_data ${PROJECT_SOURCE_DIR}/data)
set(sayo_metainfo ${sayo_data}/com.nolvik.sayo.metainfo.xml)

# The newest release of the metainfo is the version being built, so that software centres, the
# package and `sayo --version` agree; its date dates the manual page and the changelog.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sayo_metainfo})
file(READ ${sayo_metainfo} sayo_metainfo_text)
if(NOT sayo_metainfo_text MATCHES "<release version=\"([^\"]+)\" date=\"([0-9]+-[0-9]+-[0-9]+)\"")
  message(FATAL_ERROR "${sayo_metainfo}: no <release version=\"...\" date=\"YYYY-MM-DD\"> entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${sayo_metainfo}: the newest release is ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}: add a <release> entry for ${PROJECT_VERSION} at the top of <releases>")
endif()
set(SAYO_RELEASE_DATE ${CMAKE_MATCH_2})
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -R -d "${SAYO_RELEASE_DATE} 12:00"
  OUTPUT_VARIABLE sayo_release_rfc2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# The manual page and the changelog, compressed as Debian wants them (gzip -9n: no name, no time).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(sayo_doc_dir ${CMAKE_BINARY_DIR}/data/doc)
configure_file(${sayo_data}/sayo.1.in ${sayo_doc_dir}/sayo.1 @ONLY)
file(CONFIGURE OUTPUT ${sayo_doc_dir}/changelog @ONLY CONTENT
"sayo (@PROJECT_VERSION@) unstable; urgency=medium

  * Release @PROJECT_VERSION@; its notes are in
    /usr/share/metainfo/com.nolvik.sayo.metainfo.xml.

 -- @SAYO_PACKAGE_MAINTAINER@  @sayo_release_rfc2822@
")
add_custom_command(OUTPUT ${sayo_doc_dir}/sayo.1.gz ${sayo_doc_dir}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nkf ${sayo_doc_dir}/sayo.1 ${sayo_doc_dir}/changelog
  DEPENDS ${sayo_doc_dir}/sayo.1 ${sayo_doc_dir}/changelog
  VERBATIM)
add_custom_target(sayo_docs DEPENDS ${sayo_doc_dir}/sayo.1.gz ${sayo_doc_dir}/changelog.gz)
# Building sayo builds everything the install step takes (the icons come with the tray).
add_dependencies(sayo sayo_docs)

# Modes that do not follow the builder's umask: no directory of the package may be writable by
# others (a umask of 000 would pack 0777 directories into /usr/share).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS sayo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${sayo_data}/com.nolvik.sayo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${sayo_metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The PNGs the build rendered (the theme's index.theme belongs to the system's hicolor theme).
install(DIRECTORY ${SAYO_ICON_DIR}/hicolor/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor
  FILES_MATCHING PATTERN "*.png")
install(FILES ${sayo_data}/icons/sayo.svg ${sayo_data}/icons/sayo-recording.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${sayo_doc_dir}/sayo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${sayo_data}/copyright ${sayo_doc_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
# Only our own install rules: whisper.cpp's (static libraries, headers) are linked into bin/sayo.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
set(CPACK_PACKAGE_NAME sayo)
set(CPACK_PACKAGE_VENDOR Nolvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${SAYO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "voice input for the desktop: speak, and the words are typed")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SAYO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://nolvik.com)
# The synopsis line is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the extended description.
set(CPACK_PACKAGE_DESCRIPTION "Hold a global hotkey, speak, and let go: Sayo types your words into the
program that has the focus. Speech is transcribed by Whisper-compatible
services, or by Deepgram and AssemblyAI while you speak; a chat model can
polish or translate the text. A tray icon, a small capsule showing the
dictation state, a history and a dictionary complete it.

The same executable answers headless subcommands for scripts: sayo invoke,
transcribe, polish, record and dictate.")
# Library dependencies come from dpkg-shlibdeps, never from a hand-written list.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
