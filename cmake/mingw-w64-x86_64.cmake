# Cross-builds 64-bit Windows executables with Debian's mingw-w64 (posix thread model, so std::thread
# and std::mutex work). Dependencies come from Debian's Windows packages and from the folder that
# scripts/windows-deps prints; hand that folder in as -DQUILLORY_WINDOWS_DEPS=<folder> or through the
# environment variable of the same name.

# Debian ships import libraries (.dll.a) beside the static ones (zlib, winpthread), and the Windows
# platform file, read after this one, makes find_library prefer the import libraries; an executable
# found that way would need the DLL. CMake reads this file once more after the platform file as the
# rules override, and then only puts static archives first.
if(DEFINED CMAKE_FIND_LIBRARY_SUFFIXES)
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a .lib)
  return()
endif()
if(NOT CMAKE_USER_MAKE_RULES_OVERRIDE)
  set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_FILE})
endif()

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILLORY_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLORY_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLORY_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLORY_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QUILLORY_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUILLORY_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT QUILLORY_WINDOWS_DEPS AND DEFINED ENV{QUILLORY_WINDOWS_DEPS})
  set(QUILLORY_WINDOWS_DEPS "$ENV{QUILLORY_WINDOWS_DEPS}")
endif()
set(QUILLORY_WINDOWS_DEPS "${QUILLORY_WINDOWS_DEPS}" CACHE PATH
    "Prefix of the cross-built Windows dependencies (printed by scripts/windows-deps)")
# try_compile projects read this file again; without this they would not see the prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLORY_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${QUILLORY_MINGW_TRIPLET})
if(QUILLORY_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${QUILLORY_WINDOWS_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the Windows .pc files only, never the build machine's.
set(_quillory_pc_path /usr/${QUILLORY_MINGW_TRIPLET}/lib/pkgconfig)
if(QUILLORY_WINDOWS_DEPS)
  set(_quillory_pc_path "${QUILLORY_WINDOWS_DEPS}/lib/pkgconfig:${_quillory_pc_path}")
endif()
set(ENV{PKG_CONFIG_LIBDIR} "${_quillory_pc_path}")
set(PKG_CONFIG_EXECUTABLE ${QUILLORY_MINGW_TRIPLET}-pkg-config CACHE FILEPATH "")

# FindOpenSSL looks for its own names of the libraries unless told that they are static.
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Everything static, the compiler's runtime (libgcc, libstdc++, winpthread) included, so the .exe needs
# no DLL beyond the system's own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
