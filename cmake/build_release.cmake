cmake_minimum_required(VERSION 3.24)
# Builds the shipped programs twice, from two copies of the same sources at two
# different paths, and checks that both builds give the same bytes: nothing of
# where the sources and the build lie, nor of when they were built, gets into them.
# SYSTEMS names what is built: linux (xelt_flasher and xelt_dfu for this machine,
# stripped as they ship) and windows (xelt_flasher.exe and xelt_dfu.exe for i686,
# their firmware package checked by the Linux build's xelt_dfu, so windows needs
# linux before it). With OUTPUT_DIR the first build's programs are copied there.
# Both builds stay in WORK_DIR, to be compared when they differ.
# Run as: cmake -DSOURCE_DIR=<sources> -DWORK_DIR=<scratch> "-DSYSTEMS=linux[;windows]"
#         [-DOUTPUT_DIR=<dir>] -P build_release.cmake

foreach(directory IN ITEMS SOURCE_DIR WORK_DIR OUTPUT_DIR)
    if(${directory})
        file(REAL_PATH "${${directory}}" ${directory})
    endif()
endforeach()

# What a build reads of the sources; a copy of them stands for the whole tree.
set(source_parts CMakeLists.txt cmake firmware src third_party)

# Two places that differ in the length of their paths, and one path with a blank.
set(builds "${WORK_DIR}/1" "${WORK_DIR}/the second build")

# run_step(DESCRIPTION COMMAND...): runs COMMAND; its output is shown only when it fails.
function(run_step description)
    message(STATUS "${description}")
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(failed)
        message(FATAL_ERROR "${output}\n${description} failed (above: what it said)")
    endif()
endfunction()

# build_system(BUILD SYSTEM PROGRAMS_VARIABLE): builds SYSTEM's shipped programs from
# BUILD/sources in BUILD/SYSTEM, and names their files in PROGRAMS_VARIABLE.
function(build_system build system programs_variable)
    set(sources "${build}/sources")
    set(binary "${build}/${system}")
    set(configuration -G Ninja -DCMAKE_BUILD_TYPE=Release -DXELT_BUILD_TESTS=OFF)
    if(system STREQUAL "linux")
        set(targets xelt_flasher_stripped xelt_dfu_stripped)
        set(programs "${binary}/stripped/xelt_flasher" "${binary}/stripped/xelt_dfu")
    elseif(system STREQUAL "windows")
        list(APPEND configuration "-DCMAKE_TOOLCHAIN_FILE=${sources}/cmake/toolchains/i686-w64-mingw32.cmake"
                                  "-DXELT_PACKAGE_CHECKER=${build}/linux/xelt_dfu")
        set(targets xelt_flasher xelt_dfu)
        set(programs "${binary}/xelt_flasher.exe" "${binary}/xelt_dfu.exe")
    else()
        message(FATAL_ERROR "SYSTEMS holds ${system}: it can be linux and windows")
    endif()
    run_step("Configuring the ${system} build in ${binary}"
             "${CMAKE_COMMAND}" -S "${sources}" -B "${binary}" ${configuration})
    list(JOIN targets " " target_names)
    run_step("Building ${target_names}" "${CMAKE_COMMAND}" --build "${binary}" --target ${targets})
    set(${programs_variable} "${programs}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
foreach(build IN LISTS builds)
    file(MAKE_DIRECTORY "${build}/sources")
    foreach(part IN LISTS source_parts)
        file(COPY "${SOURCE_DIR}/${part}" DESTINATION "${build}/sources")
    endforeach()
endforeach()

set(shipped "")
set(differing "")
foreach(system IN LISTS SYSTEMS)
    list(GET builds 0 first)
    list(GET builds 1 second)
    build_system("${first}" ${system} first_programs)
    build_system("${second}" ${system} second_programs)
    foreach(first_program second_program IN ZIP_LISTS first_programs second_programs)
        get_filename_component(name "${first_program}" NAME)
        file(SHA256 "${first_program}" first_sum)
        file(SHA256 "${second_program}" second_sum)
        if(NOT first_sum STREQUAL second_sum)
            list(APPEND differing "${name} (${system})")
        endif()
    endforeach()
    list(APPEND shipped ${first_programs})
endforeach()

if(differing)
    list(JOIN differing ", " differing)
    message(FATAL_ERROR "The two builds of the same sources differ in ${differing}: something of where or when "
                        "they were built got into the bytes; both builds are in ${WORK_DIR} to compare")
endif()
if(OUTPUT_DIR)
    file(MAKE_DIRECTORY "${OUTPUT_DIR}")
    file(COPY ${shipped} DESTINATION "${OUTPUT_DIR}")
endif()
message(STATUS "Both builds are byte for byte the same")
