# Included by ctest after the discovered end-to-end tests: those that time the program, or signal
# it at chosen moments, run alone, so that tests running beside them do not move those moments.
foreach(test IN LISTS quillo_e2e_tests_TESTS)
  if(test MATCHES "^(CtrlC|KillNine|Termination|CatchesAChange)\\.")
    set_tests_properties(${test} PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
