# Cross-build for 64-bit Windows with Debian's mingw-w64, tests run under wine:
#   cmake --preset windows    (or: cmake -B build/windows
#       -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#       -DKESTO_GTEST_SOURCE_DIR=/usr/src/googletest)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix thread model: the win32 one of GCC 12 has no std::thread or std::mutex.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs link the C++ and thread runtimes in, so they run without mingw-w64's
# DLLs beside them (on Windows and under wine alike).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs (and the test listing at build time) run under wine, quietly, in a
# wine prefix of the build tree unless WINEPREFIX names one.
find_program(KESTO_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KESTO_WINE)
    if(DEFINED ENV{WINEPREFIX})
        set(KESTO_WINEPREFIX "$ENV{WINEPREFIX}")
    else()
        set(KESTO_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEPREFIX=${KESTO_WINEPREFIX}
                                      ${KESTO_WINE})
endif()
