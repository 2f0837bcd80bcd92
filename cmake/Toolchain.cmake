# Compiler launcher, warnings and sanitizer flags shared by every target.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

add_compile_options(-Wall -Wextra)

if(TW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TW_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(TW_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TW_FUZZ needs clang")
  endif()
  # Coverage for the whole code base; only the fuzz targets link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Every build links with lld when it is there: a sanitizer build's test programs and fuzz
# targets link four to five times faster than with the system linker.
find_program(TW_LLD ld.lld)
if(TW_LLD)
  add_link_options(-fuse-ld=lld)
endif()
# Optimised builds without instrumentation: each function and datum in a section of its own, so
# that the linker drops what nothing references and lays out the program's code in the order of
# cmake/tarnwell.order (scripts/code-order.sh), the code a crawl runs side by side.
set(TW_CODE_LAYOUT OFF)
if(NOT TW_SANITIZE AND NOT TW_TSAN AND NOT TW_FUZZ AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  if(TW_LLD)
    set(TW_CODE_LAYOUT ON)
    add_compile_options(-ffunction-sections -fdata-sections)
    add_link_options(LINKER:--gc-sections)
  else()
    message(STATUS "ld.lld not found (Debian package lld): the program's code keeps the compiler's order")
  endif()
endif()

# Precompiled headers (TW_PCH, set by the test scripts): the standard, toolkit and test-framework
# headers most sources include are parsed once per target instead of once per source, which
# takes about a third off a sanitizer build. A source compiled with its own optimisation level
# must not take them (the compiler refuses a header made at another level): mark it
# SKIP_PRECOMPILE_HEADERS. Release builds do without, so that a missing include still shows.
option(TW_PCH "Precompile the headers most sources share" OFF)
# tw_precompile(<target> [TESTS] [GUI]): TESTS adds GoogleTest, GUI Qt Widgets (and
# QTest with TESTS).
function(tw_precompile target)
  if(NOT TW_PCH)
    return()
  endif()
  cmake_parse_arguments(ARG "TESTS;GUI" "" "" ${ARGN})
  set(headers <algorithm> <array> <atomic> <charconv> <chrono> <cstddef> <cstdint> <cstdlib>
      <cstring> <deque> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional>
      <random> <set> <sstream> <string> <string_view> <system_error> <thread> <unordered_map>
      <utility> <vector> <fcntl.h> <sys/stat.h> <unistd.h>)
  if(ARG_TESTS)
    list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  if(ARG_GUI)
    list(APPEND headers <QtWidgets>)
    if(ARG_TESTS)
      list(APPEND headers <QtTest>)
    endif()
  endif()
  # Only C++ sources: no target here has C ones.
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# tw_add_library(<name> DEPS <targets...>): one library per source folder, sources globbed so
# that new files need no edit here.
function(tw_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  if(NOT srcs)
    set(srcs "${CMAKE_SOURCE_DIR}/src/empty.cpp")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  tw_precompile(${name})
endfunction()
