# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (POSIX threads flavour), as
# scripts/build-windows does. SAYO_WINDOWS_PREFIX is where that script installed the libraries
# it built for Windows (libcurl, SQLite, PortAudio, OpenSSL); the header-only libraries come
# from this machine's headers (see cmake/dependencies.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SAYO_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SAYO_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SAYO_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${SAYO_MINGW_HOST}-windres)

if(NOT SAYO_WINDOWS_PREFIX AND DEFINED ENV{SAYO_WINDOWS_PREFIX})
  set(SAYO_WINDOWS_PREFIX $ENV{SAYO_WINDOWS_PREFIX})
endif()
set(SAYO_WINDOWS_PREFIX "${SAYO_WINDOWS_PREFIX}" CACHE PATH "Libraries cross-built for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SAYO_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${SAYO_MINGW_HOST} ${SAYO_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the Windows libraries, with what their static linking needs.
set(ENV{PKG_CONFIG_LIBDIR} ${SAYO_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)
set(OPENSSL_USE_STATIC_LIBS TRUE)

# The GCC runtime, libstdc++ and winpthreads linked in: sayo.exe needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# Windows 10 APIs (QueryFullProcessImageNameW, ReplaceFileW, WASAPI) and the Unicode ones.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
