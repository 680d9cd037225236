# Every test has a time limit, so that a test that hangs fails in minutes instead of holding a
# test run for as long as its caller waits. The limits are sized for a machine busy with other
# work: several times what a test takes there, not what it takes on an idle one.
#
# The label "serial" marks the tests that time the program or signal it while it runs: they run
# alone (RUN_SERIAL), so that the tests beside them neither move their moments nor slow the
# program they time. The label alone decides it: a test that times or signals the program takes
# the label, and nothing else picks the tests that run alone.

# The sanitizers' builds run the tests several times slower (ThreadSanitizer's up to ten times
# on the POSIX backend's fault runs), and their limits are longer by as much.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(quillo_test_time_factor 5)
else()
  set(quillo_test_time_factor 1)
endif()

# Sets `out` to the properties of a test with the time limit TIMEOUT (seconds) and the LABEL
# given, if any: the list that set_tests_properties() and gtest_discover_tests(PROPERTIES) take.
function(quillo_test_properties out)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;LABEL" "")
  if(NOT arg_TIMEOUT)
    message(FATAL_ERROR "quillo_test_properties: every test needs a TIMEOUT")
  endif()
  math(EXPR timeout "${arg_TIMEOUT} * ${quillo_test_time_factor}")
  set(properties TIMEOUT ${timeout})
  if(arg_LABEL)
    list(APPEND properties LABELS ${arg_LABEL})
  endif()
  if(arg_LABEL STREQUAL "serial")
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  set(${out} ${properties} PARENT_SCOPE)
endfunction()

# Gives the TESTS added with add_test() their time limit and label, as above.
function(quillo_limit_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TIMEOUT;LABEL" "TESTS")
  quillo_test_properties(properties TIMEOUT ${arg_TIMEOUT} LABEL ${arg_LABEL})
  set_tests_properties(${arg_TESTS} PROPERTIES ${properties})
endfunction()
