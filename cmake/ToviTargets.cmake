# Project-wide compile flags and small helpers shared by every folder.

set(TOVI_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wno-missing-field-initializers)
if(TOVI_WERROR)
  list(APPEND TOVI_WARNINGS -Werror)
endif()

# With the fuzz targets, every library gets coverage counters for libFuzzer (the fuzz targets
# add the fuzzer itself), so the fuzzers see the code they fuzz. The same build runs the unit
# tests under AddressSanitizer and UBSan (preset "asan"): the counters cost them nothing else.
if(TOVI_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TOVI_FUZZ needs clang (preset \"asan\")")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(TOVI_SANITIZE)
  add_compile_options(-fsanitize=${TOVI_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TOVI_SANITIZE})
  if(TOVI_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# The headers most of the program's files include, and the slowest to parse. With TOVI_PCH each
# library parses them once, as a precompiled header, instead of once per file (a third of the
# compile time of a small file). Only the CI presets use it: a build without it, as the default
# preset's, shows a file that lacks an include of its own.
set(TOVI_PCH_HEADERS <nlohmann/json.hpp> <filesystem> <functional> <chrono> <map> <memory>
    <mutex> <optional> <span> <string> <string_view> <variant> <vector>)
function(tovi_precompile target)
  if(TOVI_PCH)
    target_precompile_headers(${target} PRIVATE ${TOVI_PCH_HEADERS})
  endif()
endfunction()

# tovi_library(name DIRS <dir>... [DEPS ...])
# A static library of every .cpp directly in the given folders (main.cpp excluded).
# A folder with no sources yet becomes an interface library, so others can link it already.
function(tovi_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(srcs)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND srcs ${found})
  endforeach()
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${TOVI_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    tovi_precompile(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# tovi_test_code(target)
# Test programs, the simulated devices and the tests' helper programs. With TOVI_UNITY_TESTS
# their files are compiled a few to a unit: test files and the simulated devices share most of
# their headers and GoogleTest's templates, and compiled together they cost about half the
# processor time, which is what a whole build on few cores waits for. TOVI_TEST_CODE_FLAGS come
# after the build type's flags: the CI presets compile the test code unoptimised, which takes
# half the time again; it only drives the program's own code, and that keeps the build type's
# optimisation and always builds file by file.
function(tovi_test_code target)
  if(TOVI_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  separate_arguments(flags NATIVE_COMMAND "${TOVI_TEST_CODE_FLAGS}")
  target_compile_options(${target} PRIVATE ${flags})
  if(TOVI_PCH)
    # The test programs share one precompiled header (tests/CMakeLists.txt), which needs the same
    # threads flag in each; only some get it from their libraries.
    target_compile_options(${target} PRIVATE -pthread)
  endif()
endfunction()

# Every unit test program and what its tests run: the sanitizer builds build this and nothing else.
add_custom_target(unit_tests)

# tovi_unit_test(name DIR <dir> DEPS ... [PRELOAD <library>])
# One GoogleTest executable of every *_test.cpp in <dir>, registered with ctest; PRELOAD: its
# tests run with that library in LD_PRELOAD.
function(tovi_unit_test name)
  cmake_parse_arguments(ARG "" "DIR;PRELOAD" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  add_dependencies(unit_tests ${name})
  if(TOVI_SANITIZE MATCHES "thread")
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit/thread_sanitizer_options.cpp)
  endif()
  tovi_test_code(${name})
  target_compile_options(${name} PRIVATE ${TOVI_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  if(TOVI_PCH)
    target_precompile_headers(${name} REUSE_FROM tovi_test_pch)
  endif()
  set(properties ENVIRONMENT "HIDSIM_FAST=1")
  if(ARG_PRELOAD)
    # A property of its own: the discovery would split a second entry of ENVIRONMENT off.
    list(APPEND properties ENVIRONMENT_MODIFICATION "LD_PRELOAD=set:${ARG_PRELOAD}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES ${properties})
endfunction()
