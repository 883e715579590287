# Cross-compiles native 64-bit Windows console programs with Debian's
# MinGW-w64 toolchain (the posix thread model, so that std::thread works).
# Programs the build runs itself (the message-block encoder, the sample) and
# the tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QV_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QV_MINGW_PREFIX}-windres)

# Target libraries only from the MinGW tree and from the folder where the
# build script puts the target's own builds of other libraries.
set(CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_PREFIX} ${QV_TARGET_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The host's pkg-config would answer with the host's libraries.
set(CMAKE_DISABLE_FIND_PACKAGE_PkgConfig TRUE)
# Static: no DLL beside the programs but Windows' own.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# libz.dll.a ends in .a too: name the static zlib itself.
set(ZLIB_LIBRARY /usr/${QV_MINGW_PREFIX}/lib/libz.a CACHE FILEPATH "zlib for the target")
set(ZLIB_INCLUDE_DIR /usr/${QV_MINGW_PREFIX}/include CACHE PATH "zlib headers for the target")

find_program(QV_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QV_WINE)
  # A Wine prefix of the build's own (made on the first start, about 9 s),
  # unless the environment names one; Wine's debug chatter off.
  if(DEFINED ENV{WINEPREFIX})
    set(QV_WINEPREFIX $ENV{WINEPREFIX} CACHE PATH "Wine prefix for running target programs")
  else()
    set(QV_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix CACHE PATH "Wine prefix for running target programs")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env WINEDEBUG=-all WINEPREFIX=${QV_WINEPREFIX} ${QV_WINE})
endif()
