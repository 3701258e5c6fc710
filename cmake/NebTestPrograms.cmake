# cmake -DBUILD_DIR=<build folder> -DTESTS=<regular expression> -P cmake/NebTestPrograms.cmake
# Prints the build targets of the test programs that run the tests whose CTest names match TESTS
# (with the fixtures they require), as CTest lists them in BUILD_DIR, for a build of another kind
# that needs only those programs (the thread tests under ThreadSanitizer). Prints "all" when
# BUILD_DIR lists no tests, or when a matching test runs something other than a program of that
# build, so that the caller then builds everything rather than miss a test.
# The answer goes to standard output, where the Makefile reads it.
function(neb_answer text)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${text}")
endfunction()

if(NOT EXISTS "${BUILD_DIR}/CTestTestfile.cmake")
  neb_answer("all")
  return()
endif()
get_filename_component(build_dir "${BUILD_DIR}" ABSOLUTE)
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir "${build_dir}" --show-only=json-v1 -R "${TESTS}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_QUIET)
if(NOT result EQUAL 0)
  neb_answer("all")
  return()
endif()
string(JSON count ERROR_VARIABLE error LENGTH "${listing}" tests)
if(error OR count EQUAL 0)
  neb_answer("all")
  return()
endif()
set(targets "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON program ERROR_VARIABLE error GET "${listing}" tests ${i} command 0)
  string(FIND "${program}" "${build_dir}/" at)
  if(error OR NOT at EQUAL 0)
    neb_answer("all")
    return()
  endif()
  # A test program's file is named as its target.
  get_filename_component(target "${program}" NAME)
  list(APPEND targets ${target})
endforeach()
list(REMOVE_DUPLICATES targets)
list(SORT targets)
list(JOIN targets " " targets)
neb_answer("${targets}")
