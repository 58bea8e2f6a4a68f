# Helpers that give every core folder, test folder, benchmark and fuzz target the same shape.

# Sources are compiled in batches of eight (see VELLUMARK_UNITY), so the file-local names of the
# files in one batch meet: an error inside build/.../Unity/unity_N_cxx.cxx such as "redefinition of
# {anonymous}::x" or an ambiguous call means two files define one helper. Share the helper if it is
# the same one; otherwise list one of the files after SEPARATE and it is compiled on its own.
function(vellumark_separate_sources)
  if(ARGN)
    set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# vellumark_core_library(<name> [DEPS <targets>...] [SEPARATE <files>...])
# One static library per core folder, built from every .cpp in it. Public headers are included as
# "core/<folder>/<file>.h" from the project root.
function(vellumark_core_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SEPARATE" ${ARGN})
  vellumark_separate_sources(${ARG_SEPARATE})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources)
    # A folder of headers only so far.
    add_library(vellumark_${name} INTERFACE ${headers})
    target_include_directories(vellumark_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(vellumark_${name} INTERFACE ${ARG_DEPS})
    add_library(vellumark::${name} ALIAS vellumark_${name})
    return()
  endif()
  add_library(vellumark_${name} STATIC ${sources} ${headers})
  target_include_directories(vellumark_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(vellumark_${name} PUBLIC ${ARG_DEPS})
  add_library(vellumark::${name} ALIAS vellumark_${name})
endfunction()

# Every test program parses GoogleTest, GoogleMock and the same standard headers: they are parsed
# once, into a precompiled header that the test programs reuse. A precompiled header serves only
# programs compiled with the same code model, and Qt asks for -fPIC where the others have -fPIE,
# so the programs of the application get an owner of their own that links QtCore as they do.
function(vellumark_test_precompiled_headers target owner)
  if(NOT TARGET ${owner})
    file(WRITE ${CMAKE_BINARY_DIR}/${owner}.cpp
      "// Owner of the tests' precompiled header.\nint main() { return 0; }\n")
    add_executable(${owner} ${CMAKE_BINARY_DIR}/${owner}.cpp)
    target_link_libraries(${owner} PRIVATE GTest::gmock GTest::gtest ${ARGN})
    target_precompile_headers(${owner} PRIVATE
      <gtest/gtest.h> <gmock/gmock.h>
      <algorithm> <cstdint> <filesystem> <functional> <map> <memory> <optional> <set> <string>
      <string_view> <utility> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

# vellumark_test_folder(<name> [DEPS <targets>...] [SEPARATE <files>...])
# One GoogleTest program per test folder, registered with CTest test by test.
function(vellumark_test_folder name)
  cmake_parse_arguments(ARG "" "" "DEPS;SEPARATE" ${ARGN})
  vellumark_separate_sources(${ARG_SEPARATE})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(vellumark_${name}_tests ${sources})
  target_link_libraries(vellumark_${name}_tests PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  # A test program starts once per test. Built position-dependent, it starts without the dynamic
  # loader relocating the millions of pointers in the sanitizers' per-check records, which took
  # over half of each start.
  target_link_options(vellumark_${name}_tests PRIVATE -no-pie)
  if(name MATCHES "^app_")
    vellumark_test_precompiled_headers(vellumark_${name}_tests vellumark_app_test_pch Qt6::Core)
  else()
    vellumark_test_precompiled_headers(vellumark_${name}_tests vellumark_test_pch)
  endif()
  if(VELLUMARK_TEST_SHARDS GREATER 0)
    # One CTest test per shard: each process runs a share of the program's tests, so the
    # sanitizers' start and exit work (registering every global, the leak scan) is paid a few times
    # per program instead of once per test.
    math(EXPR last_shard "${VELLUMARK_TEST_SHARDS} - 1")
    foreach(shard RANGE ${last_shard})
      add_test(NAME ${name}.shard${shard} COMMAND vellumark_${name}_tests
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
      set_tests_properties(${name}.shard${shard} PROPERTIES ENVIRONMENT
        "VELLUMARK_SOURCE_DIR=${PROJECT_SOURCE_DIR};GTEST_TOTAL_SHARDS=${VELLUMARK_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    gtest_discover_tests(vellumark_${name}_tests
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "VELLUMARK_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()

# vellumark_benchmark(<name> <source> [DEPS <targets>...])
function(vellumark_benchmark name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(bench_${name} ${source})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# vellumark_fuzzer(<name> <source> [DEPS <targets>...])
function(vellumark_fuzzer name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(fuzz_${name} ${source})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()
