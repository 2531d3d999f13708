# add_flasher_program(NAME DFU_TOOL engine|nrfutil [PACKAGE file] [DESCRIPTION text]):
# the flasher as an executable NAME. With PACKAGE it is the single-file distribution
# that carries that firmware package; without, it looks for the package in the
# working directory. DFU_TOOL chooses the DFU tool it hands the package to: the
# built-in engine, or Nordic's nrfutil from PATH.
function(add_flasher_program name)
    cmake_parse_arguments(PARSE_ARGV 1 flasher "" "DFU_TOOL;PACKAGE;DESCRIPTION" "")
    add_executable(${name} "${PROJECT_SOURCE_DIR}/src/flash_nrf.cpp"
                           "${PROJECT_SOURCE_DIR}/src/flasher/dfu_hand_off_${flasher_DFU_TOOL}.cpp")
    target_link_libraries(${name} PRIVATE flasher)
    if(flasher_DFU_TOOL STREQUAL "engine")
        target_link_libraries(${name} PRIVATE dfu_engine)
    elseif(NOT flasher_DFU_TOOL STREQUAL "nrfutil")
        message(FATAL_ERROR "DFU_TOOL must be engine or nrfutil, not '${flasher_DFU_TOOL}'")
    endif()
    if(flasher_PACKAGE)
        check_firmware_package(${name} "${flasher_PACKAGE}")
        embed_files(${name} FILES "${flasher_PACKAGE}")
    else()
        embed_files(${name})
    endif()
    if(flasher_DESCRIPTION)
        describe_windows_program(${name} "${flasher_DESCRIPTION}")
    endif()
    link_program_alone(${name})
endfunction()

# link_program_alone(TARGET): the executable needs no C++ runtime beside it. On
# Windows the whole build links statically (see the top CMakeLists.txt); on Linux
# the C++ runtime goes in, so that the one file runs on a machine with an older
# libstdc++ too, which also halves the start-up time.
function(link_program_alone target)
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections)
    endif()
endfunction()

# strip_program(TARGET): TARGET's executable stripped of its symbols, as it ships,
# made by the target TARGET_stripped, whose property STRIPPED_FILE names the file.
function(strip_program target)
    set(stripped "${CMAKE_CURRENT_BINARY_DIR}/stripped/${target}")
    add_custom_command(
        OUTPUT "${stripped}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/stripped"
        COMMAND "${CMAKE_STRIP}" -o "${stripped}" "$<TARGET_FILE:${target}>"
        DEPENDS ${target}
        VERBATIM)
    add_custom_target(${target}_stripped DEPENDS "${stripped}")
    set_target_properties(${target}_stripped PROPERTIES STRIPPED_FILE "${stripped}")
endfunction()

# The xelt_dfu that checks the firmware packages the distributions carry. A native
# build uses its own; a cross build (the Windows presets) cannot run its own, and
# uses XELT_PACKAGE_CHECKER, or else builds one for this machine from the same
# sources while it is configured.
set(XELT_PACKAGE_CHECKER "" CACHE FILEPATH
    "A build of xelt_dfu for the build machine that checks FIRMWARE_PACKAGE (empty: this build's own, or in a cross build one it builds itself)")
if(XELT_PACKAGE_CHECKER)
    set(package_checker "${XELT_PACKAGE_CHECKER}")
    set(package_checker_dependency "${XELT_PACKAGE_CHECKER}")
elseif(NOT CMAKE_CROSSCOMPILING)
    set(package_checker "$<TARGET_FILE:xelt_dfu>")
    set(package_checker_dependency xelt_dfu)
else()
    set(checker_build "${PROJECT_BINARY_DIR}/package-checker")
    message(STATUS "Building xelt_dfu for this machine in ${checker_build}, to check FIRMWARE_PACKAGE")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env --unset=CMAKE_TOOLCHAIN_FILE
                "${CMAKE_COMMAND}" -S "${PROJECT_SOURCE_DIR}" -B "${checker_build}" -G "${CMAKE_GENERATOR}"
                -DXELT_BUILD_TESTS=OFF
        RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT failed)
        execute_process(COMMAND "${CMAKE_COMMAND}" --build "${checker_build}" --target xelt_dfu
                        RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
    endif()
    if(failed)
        message(FATAL_ERROR "${output}\nCannot build xelt_dfu for this machine to check FIRMWARE_PACKAGE (it needs "
                            "what the Linux build needs: scripts/install-build-deps); or set XELT_PACKAGE_CHECKER "
                            "to such a build")
    endif()
    set(package_checker "${checker_build}/xelt_dfu")
    set(package_checker_dependency "${package_checker}")
endif()

# check_firmware_package(TARGET PACKAGE): TARGET is built only once PACKAGE has
# passed the checks the DFU engine makes before it flashes a package; a package
# that fails them fails the build with the reason. The check is the target
# check_firmware_package_<file name>.
function(check_firmware_package target package)
    get_filename_component(package "${package}" ABSOLUTE)
    get_filename_component(name "${package}" NAME)
    string(MAKE_C_IDENTIFIER "${name}" id)
    set(check check_firmware_package_${id})
    if(NOT TARGET ${check})
        set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${check}.checked")
        add_custom_command(
            OUTPUT "${stamp}"
            COMMAND "${CMAKE_COMMAND}" "-DCHECKER=${package_checker}" "-DPACKAGE=${package}" "-DSTAMP=${stamp}"
                    -P "${PROJECT_SOURCE_DIR}/cmake/check_firmware_package.cmake"
            DEPENDS "${package}" ${package_checker_dependency} "${PROJECT_SOURCE_DIR}/cmake/check_firmware_package.cmake"
            COMMENT "Checking the firmware package ${name}"
            VERBATIM)
        add_custom_target(${check} DEPENDS "${stamp}")
    endif()
    add_dependencies(${target} ${check})
endfunction()
