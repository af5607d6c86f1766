# Cross-builds for Windows x64 with Debian's MinGW-w64 GCC, POSIX thread model (the
# framework needs std::thread; the default alternative has none).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER   x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  x86_64-w64-mingw32-windres)

# Libraries and headers come from MinGW's own root and from the image libraries
# tools/build-windows.sh cross-builds (OMBRIX_WINDOWS_PREFIX); programs and CMake
# packages (the framework's, whose helpers run here) from this machine.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${OMBRIX_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OMBRIX_WINDOWS_PREFIX)

# Everything static: the module and the programs import only Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Windows x64 guarantees only 16-byte stack alignment and GCC cannot realign the stack
# for 32-byte AVX spills there, so an aligned spill (vmovaps/vmovdqa) may fault. The
# assembler writes every aligned vector move as its unaligned form, which costs
# nothing on aligned data.
set(CMAKE_C_FLAGS_INIT   "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# The framework's CMake package is this machine's (its helper programs run here).
file(GLOB OMBRIX_HOST_JUCE_DIR /usr/lib/*/cmake/JUCE-7.0.5)
if(OMBRIX_HOST_JUCE_DIR AND NOT JUCE_DIR)
    list(GET OMBRIX_HOST_JUCE_DIR 0 OMBRIX_HOST_JUCE_DIR)
    set(JUCE_DIR "${OMBRIX_HOST_JUCE_DIR}")
endif()

# Test programs (and the framework's test discovery) run under Wine, in the prefix
# WINEPREFIX names; tools/build-windows.sh sets it inside the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
