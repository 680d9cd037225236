# Running the Windows tests through Wine. Wine gets a prefix of its own in the build folder, no
# debug chatter, and no debugger: with winedbg a crash can end with status 0 and pass. The
# wineserver is started once before the tests, with its output away from ctest's pipe (else each
# test waits for it to let go), and stopped after them.
find_program(QUILLO_WINESERVER wineserver REQUIRED)
set(QUILLO_WINE_ENVIRONMENT
  "WINEPREFIX=${CMAKE_BINARY_DIR}/wine"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=winedbg.exe,mscoree,mshtml=d")

# A wineserver left running from an earlier run (status 2 from -p) serves as well.
add_test(NAME wine_start
  COMMAND sh -c "mkdir -p \"$WINEPREFIX\" && { ${QUILLO_WINESERVER} -p >/dev/null 2>&1; [ $? -le 2 ]; } && ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot -i >/dev/null 2>&1")
add_test(NAME wine_stop COMMAND ${QUILLO_WINESERVER} -k)
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${QUILLO_WINE_ENVIRONMENT}")
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${QUILLO_WINE_ENVIRONMENT}")
quillo_limit_tests(TESTS wine_start wine_stop TIMEOUT 300)

function(quillo_under_wine test)
  set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${QUILLO_WINE_ENVIRONMENT}")
endfunction()
