# The builds that prove the program under stress: sanitizers for the test suite and libFuzzer targets for
# every reader of outside input. scripts/test and scripts/fuzz configure them; a normal build has neither.

set(QUILLORY_SANITIZE "" CACHE STRING
    "Sanitizers for the whole build, as -fsanitize takes them (address,undefined or thread); empty for none")
option(QUILLORY_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  # clang 16 implements the conditionally trivial special members that libstdc++ 12's <expected> needs,
  # but does not announce them yet; without this, std::expected does not exist for it.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    message(FATAL_ERROR "clang ${CMAKE_CXX_COMPILER_VERSION} cannot compile std::expected; use clang 16 or g++")
  endif()
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts> $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
endif()

if(QUILLORY_SANITIZE)
  # Every finding ends the test that caused it, so a run is green only when there was none.
  add_compile_options(-fsanitize=${QUILLORY_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QUILLORY_SANITIZE})
endif()

if(QUILLORY_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUILLORY_FUZZ needs clang: libFuzzer comes with it")
  endif()
  # Coverage for the fuzzers' guidance in everything they call; the fuzzers alone link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
