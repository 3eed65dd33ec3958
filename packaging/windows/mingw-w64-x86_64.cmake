# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix: the POSIX
# thread model, which Qt's std::thread and std::mutex use). Qt comes from VELKORA_QT_PREFIX (or
# CMAKE_PREFIX_PATH), a static Qt built for this toolchain; its moc, rcc and uic run on the build
# machine, and its CMake packages find the static plugins (plugins/) beside its libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELKORA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELKORA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELKORA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELKORA_MINGW_TRIPLET}-windres)

# Passed on to try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELKORA_QT_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${VELKORA_MINGW_TRIPLET})
if(VELKORA_QT_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH ${VELKORA_QT_PREFIX})
    list(APPEND CMAKE_PREFIX_PATH ${VELKORA_QT_PREFIX})
endif()
# Programs from the build machine; libraries, headers and packages from the target's roots only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable with no DLL beside it: the C and C++ runtimes and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
