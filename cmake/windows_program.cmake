# describe_windows_program(TARGET DESCRIPTION): the version resource and application
# manifest that Windows shows and honours. The version is the firmware package's.
function(describe_windows_program target description)
    if(NOT WIN32)
        return()
    endif()
    get_filename_component(package_name "${FIRMWARE_PACKAGE}" NAME)
    string(REGEX MATCH "app_(.*)\\.zip" ignored "${package_name}")
    set(version_text "${CMAKE_MATCH_1}")
    string(REGEX MATCHALL "[0-9]+" version_numbers "${version_text}")
    list(APPEND version_numbers 0 0 0 0)
    list(SUBLIST version_numbers 0 4 version_numbers)
    list(JOIN version_numbers "," version_numeric)
    set(original_filename "${target}.exe")
    set(manifest "${PROJECT_SOURCE_DIR}/cmake/windows/application.manifest")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in"
                   "${CMAKE_CURRENT_BINARY_DIR}/${target}_program.rc" @ONLY)
    set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${target}_program.rc"
                                PROPERTIES OBJECT_DEPENDS "${manifest}")
    target_sources(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/${target}_program.rc")
endfunction()
