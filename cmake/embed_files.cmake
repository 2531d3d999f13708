# embed_files(TARGET [FILES file...]): builds the data files into TARGET, which then
# finds them with list_embedded_files() and unpacks them at run time. Without any
# it carries none. On Windows the files become resources, elsewhere a generated
# C++ table.
function(embed_files target)
    cmake_parse_arguments(PARSE_ARGV 1 embed "" "" "FILES")
    set(names "")
    set(paths "")
    foreach(file IN LISTS embed_FILES)
        get_filename_component(name "${file}" NAME)
        get_filename_component(path "${file}" ABSOLUTE)
        list(APPEND names "${name}")
        list(APPEND paths "${path}")
    endforeach()

    if(WIN32)
        if(NOT names)
            return()
        endif()
        # Resource 1 lists the files' names, one a line; resources 2, 3, ... hold
        # their bytes in that order.
        set(index_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_files.txt")
        set(index "")
        set(resources "1 RCDATA \"${index_file}\"\n")
        set(resource_id 2)
        foreach(name path IN ZIP_LISTS names paths)
            string(APPEND index "${name}\n")
            string(APPEND resources "${resource_id} RCDATA \"${path}\"\n")
            math(EXPR resource_id "${resource_id} + 1")
        endforeach()
        file(GENERATE OUTPUT "${index_file}" CONTENT "${index}")
        file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_files.rc" CONTENT "${resources}")
        set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_files.rc")
        # windres does not track the files it reads.
        set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${paths};${index_file}")
        target_sources(${target} PRIVATE "${source}")
    else()
        set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_files.cpp")
        list(JOIN paths "$<SEMICOLON>" file_list)
        list(JOIN names "$<SEMICOLON>" name_list)
        add_custom_command(
            OUTPUT "${source}"
            COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${source}" "-DFILES=${file_list}" "-DNAMES=${name_list}"
                    -P "${PROJECT_SOURCE_DIR}/cmake/write_embedded_files.cmake"
            DEPENDS ${paths} "${PROJECT_SOURCE_DIR}/cmake/write_embedded_files.cmake"
            COMMENT "Embedding data files into ${target}"
            VERBATIM)
        target_sources(${target} PRIVATE "${source}")
    endif()
endfunction()
