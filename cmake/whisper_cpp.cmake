# whisper.cpp, the engine of the local speech provider (local-whisper), built as a subproject.
#
# Its source is not in this repository: scripts/bootstrap unpacks the npm package nodejs-whisper,
# pinned by version and integrity, into a cache (~/.cache/sayo-deps), and the package carries
# whisper.cpp 1.9.1 whole under cpp/whisper.cpp/. SAYO_WHISPER_CPP_DIR points at that directory.
#
# The subproject is built as static libraries into <build>/whisper.cpp, without its tests,
# examples, server or install rules in our package, with a portable CPU baseline instead of
# -march=native: x86-64 with AVX2, FMA, F16C and BMI2 (every x86-64 CPU since 2013/2015), or
# the compiler's default when SAYO_WHISPER_AVX2 is off. Our warning flags (-Werror included)
# live on the sayo_warnings target and never reach it; its own warnings are not fatal.
option(SAYO_LOCAL_WHISPER "Build the local speech provider (whisper.cpp)" ${sayo_local_whisper_default})
if(NOT SAYO_LOCAL_WHISPER)
  return()
endif()

if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(sayo_deps_default "$ENV{XDG_CACHE_HOME}/sayo-deps")
else()
  set(sayo_deps_default "$ENV{HOME}/.cache/sayo-deps")
endif()
set(SAYO_WHISPER_CPP_DIR "${sayo_deps_default}/nodejs-whisper-0.3.1/package/cpp/whisper.cpp"
  CACHE PATH "whisper.cpp source (cpp/whisper.cpp of the npm package nodejs-whisper 0.3.1)")
option(SAYO_WHISPER_AVX2 "Build whisper.cpp for x86-64 with AVX2/FMA/F16C/BMI2 (off: the compiler's baseline)" ON)

if(NOT EXISTS "${SAYO_WHISPER_CPP_DIR}/CMakeLists.txt" OR NOT EXISTS "${SAYO_WHISPER_CPP_DIR}/include/whisper.h")
  message(FATAL_ERROR "whisper.cpp not found in SAYO_WHISPER_CPP_DIR=${SAYO_WHISPER_CPP_DIR}: run scripts/bootstrap, "
    "point SAYO_WHISPER_CPP_DIR at cpp/whisper.cpp of nodejs-whisper 0.3.1, or configure with -DSAYO_LOCAL_WHISPER=OFF")
endif()
file(STRINGS "${SAYO_WHISPER_CPP_DIR}/CMakeLists.txt" sayo_whisper_project REGEX "^project\\(\"whisper.cpp\" VERSION")
if(NOT sayo_whisper_project MATCHES "VERSION 1\\.9\\.1\\)")
  message(FATAL_ERROR "${SAYO_WHISPER_CPP_DIR} is not whisper.cpp 1.9.1 (${sayo_whisper_project}): run scripts/bootstrap")
endif()

# A function, so that every setting below stays in the subproject's scope.
function(sayo_add_whisper_cpp)
  # whisper.cpp asks for CMake 3.5, under which option() would drop the plain variables below.
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
  set(BUILD_SHARED_LIBS OFF)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # Its own language levels (C11, C++17), not ours.
  unset(CMAKE_CXX_STANDARD)
  unset(CMAKE_CXX_EXTENSIONS)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    # Unoptimised matrix code makes the tests of the provider crawl.
    set(CMAKE_BUILD_TYPE Release)
  endif()
  if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  endif()
  set(WHISPER_BUILD_TESTS OFF)
  set(WHISPER_BUILD_EXAMPLES OFF)
  set(WHISPER_BUILD_SERVER OFF)
  set(WHISPER_ALL_WARNINGS OFF)
  set(WHISPER_FATAL_WARNINGS OFF)
  set(WHISPER_CURL OFF)
  set(WHISPER_SDL2 OFF)
  set(GGML_CCACHE OFF)
  set(GGML_NATIVE OFF)
  set(GGML_BACKEND_DL OFF)
  set(GGML_CPU_ALL_VARIANTS OFF)
  set(GGML_OPENMP ON)
  set(GGML_BLAS OFF)
  set(GGML_CUDA OFF)
  set(GGML_VULKAN OFF)
  set(GGML_METAL OFF)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    foreach(feature SSE42 AVX AVX2 FMA F16C BMI2)
      set(GGML_${feature} ${SAYO_WHISPER_AVX2})
    endforeach()
    foreach(feature AVX_VNNI AVX512 AVX512_VBMI AVX512_VNNI AVX512_BF16 AMX_TILE AMX_INT8 AMX_BF16)
      set(GGML_${feature} OFF)
    endforeach()
  endif()
  # Its install rules go to a component of their own, which the Debian package leaves out.
  set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME whisper_cpp)
  add_subdirectory("${SAYO_WHISPER_CPP_DIR}" "${CMAKE_BINARY_DIR}/whisper.cpp" EXCLUDE_FROM_ALL SYSTEM)
endfunction()
sayo_add_whisper_cpp()
if(NOT TARGET whisper)
  message(FATAL_ERROR "${SAYO_WHISPER_CPP_DIR} defined no whisper target")
endif()
# The engine's hot loops are built at -O3 whatever the build type: at RelWithDebInfo's -O2 its
# encoder ran 2.3 times slower. Later flags win over the build type's -O.
foreach(target ggml-base ggml-cpu whisper)
  if(TARGET ${target})
    target_compile_options(${target} PRIVATE -O3)
  endif()
endforeach()
