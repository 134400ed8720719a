# Shared build helpers.

# ccache keeps compiled objects outside the checkout; paths are taken relative to the
# source folder, so clones and worktrees in other places share the cache.
find_program(QLB_CCACHE ccache)
if(QLB_CCACHE)
  set(_qlb_launcher "${CMAKE_COMMAND};-E;env;CCACHE_BASEDIR=${CMAKE_SOURCE_DIR};CCACHE_NOHASHDIR=1;${QLB_CCACHE}")
  set(CMAKE_C_COMPILER_LAUNCHER "${_qlb_launcher}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${_qlb_launcher}")
endif()

if(QLB_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz build (clang, preset "fuzz"): every reader carries libFuzzer's coverage
# hooks and both sanitizers; only the harnesses of tests/fuzz link the fuzzer's main.
if(QLB_FUZZ)
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings as errors for our own code (never for generated or third-party sources).
# The fuzz build's clang warns differently from g++, which keeps the gate.
function(qlb_warnings target)
  if(QLB_FUZZ)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  endif()
endfunction()

if(NOT WIN32)
  find_package(GTest REQUIRED)
  find_package(PkgConfig REQUIRED)
endif()

# qlb_test(NAME name SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable registered as one CTest test (Wine runs it on the windows preset).
function(qlb_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(QLB_FUZZ)
    # The fuzz build makes the harnesses only; the suites stay declared for their callers.
    add_executable(${T_NAME} EXCLUDE_FROM_ALL ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  qlb_warnings(${T_NAME})
  if(WIN32)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QLB_FIXTURES=${QLB_FIXTURES};QLB_SOURCE_DIR=${CMAKE_SOURCE_DIR};LC_ALL=C.UTF-8")
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# Archives that no Debian tool can make, kept in the repository with their sources and licences.
if(NOT DEFINED QLB_FIXTURES)
  set(QLB_FIXTURES "${CMAKE_SOURCE_DIR}/tests/fixtures")
endif()
