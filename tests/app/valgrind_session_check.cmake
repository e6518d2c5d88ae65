# One whole application session (the window on the offscreen platform, Start, a pulse asked for by
# the command-line tool, Stop, close) under valgrind: no block of the project's own may be
# definitely lost. The suppressions cover only what third-party libraries keep for the process.
#   cmake -DVALGRIND=... -DTEST_APP=... -DSUPPRESSIONS=... -P valgrind_session_check.cmake

execute_process(COMMAND ${VALGRIND} --leak-check=full --errors-for-leak-kinds=definite
                        --error-exitcode=1 --suppressions=${SUPPRESSIONS}
                        ${TEST_APP} --gtest_filter=AppSession.StartARequestedPulseStopAndClose
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "valgrind found errors or the session failed: ${result}")
endif()
# A filter that matches nothing passes too: the session must have run.
if(NOT output MATCHES "\n\\[  PASSED  \\] 1 test\\.")
    message(FATAL_ERROR "the session did not run")
endif()
