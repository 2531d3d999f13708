cmake_minimum_required(VERSION 3.21)
# Makes the Wine prefix that every test under Wine starts from, once per test run
# (about ten seconds; a copy of it takes one).
# Run as: cmake -DWINE64=<wine64> -DWINESERVER=<wineserver> -DPREFIX=<dir> -P init_wine_prefix.cmake
if(NOT EXISTS "${WINE64}")
    message(STATUS "No wine64 at ${WINE64}: the tests under Wine will skip")
    return()
endif()
file(REMOVE_RECURSE "${PREFIX}")
set(wine_environment "WINEPREFIX=${PREFIX}" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree=;mshtml=" LC_ALL=C.UTF-8)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${wine_environment} "${WINE64}" wineboot -i
                RESULT_VARIABLE booted OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${wine_environment} "${WINESERVER}" -w)
if(NOT booted EQUAL 0 OR NOT EXISTS "${PREFIX}/system.reg")
    file(REMOVE_RECURSE "${PREFIX}")
    message(FATAL_ERROR "wineboot could not make a prefix in ${PREFIX} (status ${booted})")
endif()
