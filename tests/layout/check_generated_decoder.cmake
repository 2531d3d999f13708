cmake_minimum_required(VERSION 3.21)
# The checked-in init packet decoder (src/package/dfu_cc/dfu-cc.pb.c and .pb.h) is
# what nanopb's generator makes of dfu-cc.proto and dfu-cc.options today: it
# regenerates them into WORK_DIR with scripts/generate-init-packet-decoder and
# compares. Without the generator of nanopb 0.4.7 the check is skipped, and says why.
# Run as: cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -P check_generated_decoder.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${SOURCE_DIR}/scripts/generate-init-packet-decoder" "${WORK_DIR}"
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(status EQUAL 3)
    message(STATUS "SKIPPED: ${errors}")
    return()
elseif(NOT status EQUAL 0)
    message(FATAL_ERROR "scripts/generate-init-packet-decoder failed: ${errors}")
endif()
set(differing "")
foreach(file IN ITEMS dfu-cc.pb.c dfu-cc.pb.h)
    file(READ "${SOURCE_DIR}/src/package/dfu_cc/${file}" checked_in)
    file(READ "${WORK_DIR}/${file}" generated)
    if(NOT checked_in STREQUAL generated)
        list(APPEND differing "${file}")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
if(differing)
    message(FATAL_ERROR "src/package/dfu_cc/ is not what dfu-cc.proto and dfu-cc.options give (${differing}): "
                        "run scripts/generate-init-packet-decoder and check in the result")
endif()
message(STATUS "The init packet decoder is what nanopb generates from dfu-cc.proto")
