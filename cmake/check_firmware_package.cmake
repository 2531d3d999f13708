# Checks a firmware package before a distribution carries it, as the DFU engine
# checks it before it opens the port: runs CHECKER (a build of xelt_dfu for this
# machine) as "xelt_dfu pkg display PACKAGE". A package it refuses ends the build
# with its reason; one it takes leaves the file STAMP.
# Run as: cmake -DCHECKER=<xelt_dfu> -DPACKAGE=<zip> -DSTAMP=<file> -P check_firmware_package.cmake
execute_process(COMMAND "${CHECKER}" pkg display "${PACKAGE}"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    string(REGEX REPLACE "^Error: " "" reason "${errors}")
    string(STRIP "${reason}" reason)
    if(reason STREQUAL "")
        set(reason "${CHECKER} ended with ${status}")
    endif()
    # Indented, the reason is shown as it is, on one line, not rewrapped.
    message(FATAL_ERROR "FIRMWARE_PACKAGE cannot be built in:\n  ${reason}")
endif()
file(TOUCH "${STAMP}")
