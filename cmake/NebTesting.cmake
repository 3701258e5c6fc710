# Where PoCL keeps the programs it has compiled for the tests: one folder of the user's cache for
# every build, normal or sanitizer, of every clone. The programs are the same in all of them, and
# compiling them costs minutes, inside an instrumented process more. PoCL names an entry by what
# it was built from (program, options, device), so a changed program never meets a stale entry;
# the tests count builds and never rely on a warm cache. Without a home folder the cache stays in
# the build tree.
if(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
  set(_neb_pocl_cache_default "$ENV{XDG_CACHE_HOME}/neb/pocl")
elseif(DEFINED ENV{HOME} AND IS_ABSOLUTE "$ENV{HOME}")
  set(_neb_pocl_cache_default "$ENV{HOME}/.cache/neb/pocl")
else()
  set(_neb_pocl_cache_default "${CMAKE_BINARY_DIR}/pocl-cache")
endif()
set(NEB_POCL_CACHE_DIR "${_neb_pocl_cache_default}" CACHE PATH "PoCL's program cache for the tests")
# A build folder configured when the cache lay in the normal build's folder follows it out.
if(NEB_POCL_CACHE_DIR STREQUAL "${CMAKE_BINARY_DIR}/pocl-cache"
   OR NEB_POCL_CACHE_DIR STREQUAL "${PROJECT_SOURCE_DIR}/build/pocl-cache")
  set_property(CACHE NEB_POCL_CACHE_DIR PROPERTY VALUE "${_neb_pocl_cache_default}")
endif()

# How long one test may run. The tests that start the transform or build the program cache make
# every kernel program ready first; inside an instrumented process that alone takes close to two
# minutes when the suite runs in parallel, so the sanitizer builds allow more. Tests that need
# longer say so with neb_test_limit, which every test limit is set through.
if(NEB_SANITIZE OR NEB_TSAN)
  set(NEB_TEST_TIMEOUT 360)
else()
  set(NEB_TEST_TIMEOUT 120)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/NebTestLimit.cmake)

# Under AddressSanitizer a process that builds kernel programs spends seconds on each: the OpenCL
# runtime serialises a program's binary into a 256 MB block, whose shadow the sanitizer marks
# byte by byte as it is allocated and freed. So the AddressSanitizer build runs the tests of a
# test suite in one process, one CTest entry for each suite, and builds each program once per
# suite instead of once per test; the normal build goes on giving every test a process of its
# own, which also keeps the tests from depending on each other's state. The tests of the suites
# in NEB_SUITES_ALONE count or change process-wide state that only a new process starts without
# (traces, device and adapter lists, program and build counts), and keep a process each there too.
set(NEB_TEST_SUITE_PROCESSES ${NEB_SANITIZE})
set(NEB_SUITES_ALONE
  TraceTest EncoderTrace Paths DataStreamFactory
  Dxgi EventQuery DisplayDriver DX9Sharing PlatformFront DeviceTest
  RegistryTest ResourcesOpenCLTest VQProgramsCache VQPrimitivesTest VQPrograms
  Encoder JxdClient DisplayLibrary DriverEncoder)

# neb_source_definitions(<target> SOURCES <files...> DEFINITIONS <definitions...>)
# Gives definitions that name places of this build tree (absolute paths) to the sources of
# <target> that use them, and to no other. Every other object's command line is then the same
# in a clone in another folder, so the compiler cache serves that clone's objects directly.
function(neb_source_definitions target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEFINITIONS" ${ARGN})
  set_property(SOURCE ${ARG_SOURCES} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS
               ${ARG_DEFINITIONS})
endfunction()

# neb_uninstrumented(<target>): builds a helper program of the tests without the sanitizers, in
# every build: a process that starts the OpenCL runtime or compiles kernel programs takes seconds
# inside an instrumented process for what takes it a fraction of one otherwise.
function(neb_uninstrumented target)
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options)
      list(FILTER options EXCLUDE REGEX "^-f(no-)?sanitize|^-shared-libsan$")
      set_property(TARGET ${target} PROPERTY ${property} ${options})
    endif()
  endforeach()
endfunction()

# neb_add_test_folder(<target> <folder> [PREFIX <text>] [FIXTURES_REQUIRED <fixture>] LIBS <libs...>)
# Builds every *_test.cpp of a test folder into one GoogleTest executable and registers
# each test as its own CTest entry, so process-wide singletons start fresh in every test.
# PREFIX goes before each CTest name (for tests that another executable also runs).
function(neb_add_test_folder target folder)
  cmake_parse_arguments(ARG "" "PREFIX;FIXTURES_REQUIRED" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*_test.cpp ${folder}/*_helpers.cpp)
  if(NOT sources)
    return()
  endif()
  neb_add_test_program(${target} SOURCES ${sources} INCLUDE ${folder} PREFIX "${ARG_PREFIX}"
                       FIXTURES_REQUIRED "${ARG_FIXTURES_REQUIRED}" LIBS ${ARG_LIBS})
endfunction()

# neb_add_test_program(<target> SOURCES <files...> [INCLUDE <folders...>] [PREFIX <text>]
#                      [FILTER <gtest filter>] [FIXTURES_REQUIRED <fixture>] LIBS <libs...>)
# The same for a list of sources (tests of one folder rebuilt in another edition, say); FILTER
# leaves out the tests that do not apply there. FIXTURES_REQUIRED names a CTest fixture that every
# test of the program waits for.
function(neb_add_test_program target)
  cmake_parse_arguments(ARG "" "PREFIX;FILTER;FIXTURES_REQUIRED" "SOURCES;INCLUDE;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/test_environment.cpp)
  target_compile_definitions(${target} PRIVATE NEB_POCL_CACHE_DIR="${NEB_POCL_CACHE_DIR}")
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${ARG_INCLUDE})
  if(NOT ARG_FILTER)
    set(ARG_FILTER "*")
  endif()
  # use_tls=0: the leak checker's scan of dynamic thread-local blocks at exit can read a range
  # glibc has already given back after the OpenCL runtime's compiler threads ended, and then the
  # checker itself crashes after a passing test. Pointers kept only in thread-local storage are
  # not ours to keep, so nothing we own goes unchecked.
  set(environment "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:use_tls=0")
  if(NEB_TEST_SUITE_PROCESSES)
    set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
    list(JOIN NEB_SUITES_ALONE "," alone)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${target}> -D OUT=${ctest_file} -D "PREFIX=${ARG_PREFIX}"
              -D "FILTER=${ARG_FILTER}" -D "ALONE=${alone}" -D TIMEOUT=${NEB_TEST_TIMEOUT}
              -D "ENVIRONMENT=${environment}" -D WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
              -D "FIXTURES_REQUIRED=${ARG_FIXTURES_REQUIRED}"
              -P ${PROJECT_SOURCE_DIR}/cmake/NebTestSuites.cmake
      BYPRODUCTS ${ctest_file}
      VERBATIM)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ctest_file})
    return()
  endif()
  neb_test_limit(properties ${NEB_TEST_TIMEOUT})
  list(APPEND properties ENVIRONMENT "${environment}")
  if(ARG_FIXTURES_REQUIRED)
    list(APPEND properties FIXTURES_REQUIRED ${ARG_FIXTURES_REQUIRED})
  endif()
  gtest_discover_tests(${target}
    TEST_PREFIX "${ARG_PREFIX}"
    TEST_FILTER "${ARG_FILTER}"
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
