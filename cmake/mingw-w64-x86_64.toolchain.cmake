# Cross-compiles the project for 64-bit Windows with Debian's mingw-w64 (posix threads, so that
# std::thread and std::mutex work):
#
#   cmake -S . -B build-windows/cross -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.toolchain.cmake \
#     -DQAVEL_SDL_PREFIX=$PWD/build-windows/sdl [-DQAVEL_GTEST_PREFIX=$PWD/build-windows/googletest] \
#     -DQAVEL_PICTURE_PREFIX=$PWD/build-windows/picture-libs
#
# QAVEL_SDL_PREFIX is where scripts/windows/build-sdl installed SDL 1.2; pkg-config looks there
# and only there. QAVEL_GTEST_PREFIX, for the tests, is a GoogleTest built for Windows;
# QAVEL_PICTURE_PREFIX, for qavel-capture, giflib and lodepng, and nlohmann/json's header for the
# port list (scripts/windows/build-picture-libs).
# scripts/test-windows and scripts/package-windows pass them.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QAVEL_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QAVEL_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QAVEL_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${QAVEL_MINGW_HOST}-windres)

# The variables below reach try_compile projects too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QAVEL_SDL_PREFIX QAVEL_GTEST_PREFIX
  QAVEL_PICTURE_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${QAVEL_MINGW_HOST})
foreach(prefix IN ITEMS "${QAVEL_SDL_PREFIX}" "${QAVEL_GTEST_PREFIX}" "${QAVEL_PICTURE_PREFIX}")
  if(prefix)
    list(APPEND CMAKE_FIND_ROOT_PATH "${prefix}")
  endif()
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the Windows SDL only, never the build machine's own .pc files.
if(QAVEL_SDL_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${QAVEL_SDL_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# The programs carry their C and C++ runtime and winpthread inside, so a Windows machine needs
# nothing beside the .exe but SDL.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test executables run under Wine. The tests are listed when ctest runs, not at build time, so a
# build needs no Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run")
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
