cmake_minimum_required(VERSION 3.16)
# Run after a test program is built (see neb_add_test_program): lists its tests and writes the
# CTest file that registers them, one entry for each test suite, whose tests run in one process,
# and one entry for each test of the suites named in ALONE.
#   -D EXE=<program> -D OUT=<ctest file> -D PREFIX=<text> -D FILTER=<gtest filter>
#   -D ALONE=<suite,...> -D TIMEOUT=<seconds a test> -D ENVIRONMENT=<entry>
#   -D WORKING_DIRECTORY=<folder> -D FIXTURES_REQUIRED=<fixture>
include(${CMAKE_CURRENT_LIST_DIR}/NebTestLimit.cmake)

execute_process(COMMAND "${EXE}" --gtest_list_tests "--gtest_filter=${FILTER}"
                WORKING_DIRECTORY "${WORKING_DIRECTORY}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${result}):\n${listing}")
endif()

string(REPLACE "," ";" ALONE "${ALONE}")
set(suites "")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*" "" line "${line}")
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_${suite} "")
  elseif(line MATCHES "^  ([^ ]+)$" AND DEFINED suite)
    list(APPEND tests_${suite} "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()

set(script "")
# A suite's entry has the time of all its tests together; each test waits as one test does.
macro(neb_register name filter count)
  neb_test_limit(limit ${TIMEOUT} TESTS ${count})
  list(JOIN limit " " limit)
  string(APPEND script "add_test([==[${PREFIX}${name}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
                       "set_tests_properties([==[${PREFIX}${name}]==] PROPERTIES"
                       " WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] ${limit}"
                       " ENVIRONMENT [==[${ENVIRONMENT}]==] FIXTURES_REQUIRED [==[${FIXTURES_REQUIRED}]==])\n")
endmacro()
foreach(suite IN LISTS suites)
  if(suite IN_LIST ALONE)
    foreach(test IN LISTS tests_${suite})
      neb_register("${test}" "${test}" 1)
    endforeach()
  elseif(tests_${suite})
    list(LENGTH tests_${suite} count)
    list(JOIN tests_${suite} ":" filter)
    neb_register("${suite}" "${filter}" ${count})
  endif()
endforeach()
file(WRITE "${OUT}" "${script}")
