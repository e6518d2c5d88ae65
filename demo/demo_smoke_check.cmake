# Runs the demo on a short clip in a scratch folder: passes when it exits 0, reports at least one
# pulse recorded and wrote a PNG picture. The folder is removed afterwards, pass or fail.
#   cmake -DDEMO=<thrumlet-demo> -DSCRATCH=<folder> -P demo_smoke_check.cmake

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
set(picture "${SCRATCH}/demo.png")
execute_process(COMMAND "${DEMO}" --seconds 2 --out "${picture}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 100)
message("${output}${errors}")

set(signature "")
if(EXISTS "${picture}")
    file(READ "${picture}" signature LIMIT 8 HEX)
endif()
file(REMOVE_RECURSE "${SCRATCH}")

if(NOT result EQUAL 0)
    message(FATAL_ERROR "the demo failed: ${result}")
endif()
if(NOT output MATCHES "[1-9][0-9]* pulses? recorded")
    message(FATAL_ERROR "the demo reported no pulse")
endif()
if(NOT signature STREQUAL "89504e470d0a1a0a")
    message(FATAL_ERROR "no PNG picture was written")
endif()
