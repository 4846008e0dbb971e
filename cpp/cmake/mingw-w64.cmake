# Cross-builds for 64-bit Windows with Debian's mingw-w64 toolchain (POSIX
# threads, as Rtools' compiler has) and runs the programs under wine64:
#   cmake -S cpp -B build/windows/cpp --toolchain cpp/cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TARGET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TARGET}-windres)

# Libraries and packages come from the target's tree only; programs (R,
# which locates the headers) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Stan-sized objects exceed the section limit of the default COFF format.
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wa,-mbig-obj")

# Debian's Boost lives in /usr/include, which the cross compiler must not
# search as a whole (glibc's headers are there too): a folder holding only a
# link to it stands in, as a system include.
set(DALVENOR_HOST_BOOST_DIR "${CMAKE_BINARY_DIR}/host-include")
if(NOT EXISTS "${DALVENOR_HOST_BOOST_DIR}/boost")
  file(MAKE_DIRECTORY "${DALVENOR_HOST_BOOST_DIR}")
  file(CREATE_LINK /usr/include/boost "${DALVENOR_HOST_BOOST_DIR}/boost"
       SYMBOLIC)
endif()
string(APPEND CMAKE_CXX_FLAGS_INIT " -isystem ${DALVENOR_HOST_BOOST_DIR}")

# The runtime (libstdc++, libgcc, winpthread) goes into each program, so that
# wine needs no mingw DLLs, as a Windows machine without Rtools has none.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -static")

# Test discovery and ctest run the programs through wine, in a prefix of
# this build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/../windows/wine-run.sh"
    "${CMAKE_BINARY_DIR}/wine-prefix")
