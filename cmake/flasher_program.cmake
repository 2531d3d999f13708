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
