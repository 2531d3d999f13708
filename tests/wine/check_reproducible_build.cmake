cmake_minimum_required(VERSION 3.21)
# Builds the shipped i686 executables a second time, from a copy of the sources at
# another path into another build directory, and checks that they come out byte
# for byte as the first build made them: no time stamps, no paths in them.
# Run as: cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -DFIRST_BUILD=<dir>
#         -DFIRMWARE_PACKAGE=<zip> -DPACKAGE_CHECKER=<xelt_dfu of this machine>
#         -P check_reproducible_build.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
set(source "${WORK_DIR}/elsewhere/sources")
file(MAKE_DIRECTORY "${source}")
file(COPY "${SOURCE_DIR}/CMakeLists.txt" "${SOURCE_DIR}/cmake" "${SOURCE_DIR}/src" "${SOURCE_DIR}/third_party"
     DESTINATION "${source}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${source}" -B "${WORK_DIR}/another build" -G Ninja
            "-DCMAKE_TOOLCHAIN_FILE=${source}/cmake/toolchains/i686-w64-mingw32.cmake"
            -DCMAKE_BUILD_TYPE=Release -DXELT_BUILD_TESTS=OFF "-DFIRMWARE_PACKAGE=${FIRMWARE_PACKAGE}"
            "-DXELT_PACKAGE_CHECKER=${PACKAGE_CHECKER}"
    RESULT_VARIABLE failed OUTPUT_QUIET)
if(NOT failed)
    execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}/another build" RESULT_VARIABLE failed OUTPUT_QUIET)
endif()
if(failed)
    message(FATAL_ERROR "the second build failed")
endif()

set(differing "")
foreach(executable IN ITEMS xelt_flasher.exe flash_nrf.exe xelt_dfu.exe)
    file(SHA256 "${FIRST_BUILD}/${executable}" first)
    file(SHA256 "${WORK_DIR}/another build/${executable}" second)
    if(NOT first STREQUAL second)
        list(APPEND differing "${executable}")
    endif()
endforeach()
if(differing)
    message(FATAL_ERROR "Two builds of the same sources differ: ${differing}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "Both builds are byte for byte the same")
