# neb_test_limit(<variable> <seconds> [TESTS <count>])
# Sets <variable> to the CTest properties that give a test <seconds> to run: its TIMEOUT, and the
# same number in its environment as NEB_TEST_TIMEOUT_SECONDS, which bounds the test's waits
# (tests/platform/wait_for.h). Every CTest time limit is set through here, so that what a test
# waits and what CTest allows it cannot drift apart: a test given longer waits longer, and still
# stops in time to say what it waited for. TESTS: the CTest entry runs <count> tests one after
# the other in one process; it is given <count> times as long, while each of its tests still has
# <seconds> and waits accordingly.
# Included by CMake scripts (-P) as well as by the project.
function(neb_test_limit variable seconds)
  cmake_parse_arguments(ARG "" "TESTS" "" ${ARGN})
  set(timeout ${seconds})
  if(ARG_TESTS)
    math(EXPR timeout "${seconds} * ${ARG_TESTS}")
  endif()
  # A modification rather than an ENVIRONMENT entry: it joins whatever environment the caller
  # gives the test.
  set(${variable} TIMEOUT ${timeout} ENVIRONMENT_MODIFICATION NEB_TEST_TIMEOUT_SECONDS=set:${seconds} PARENT_SCOPE)
endfunction()
