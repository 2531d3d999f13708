# embed_files(TARGET [FILES file...] [PROGRAM name file]): builds the data files, and
# an executable under `name`, into TARGET, which then finds them with
# list_embedded_files() and unpacks them at run time (the executable runnable).
# Without any it carries none. A file may be given as the name of a target.
# On Windows the files become resources, elsewhere a generated C++ table.
function(embed_files target)
    cmake_parse_arguments(PARSE_ARGV 1 embed "" "" "FILES;PROGRAM")
    set(names "")
    set(files "")
    set(programs "")
    set(depends "")
    foreach(file IN LISTS embed_FILES)
        get_filename_component(name "${file}" NAME)
        list(APPEND names "${name}")
        list(APPEND files "${file}")
        list(APPEND programs 0)
    endforeach()
    if(embed_PROGRAM)
        list(GET embed_PROGRAM 0 name)
        list(GET embed_PROGRAM 1 file)
        list(APPEND names "${name}")
        list(APPEND files "${file}")
        list(APPEND programs 1)
    endif()
    set(paths "")
    foreach(file IN LISTS files)
        if(TARGET "${file}")
            list(APPEND paths "$<TARGET_FILE:${file}>")
        else()
            get_filename_component(file "${file}" ABSOLUTE)
            list(APPEND paths "${file}")
        endif()
        list(APPEND depends "${file}")
    endforeach()

    if(WIN32)
        # Resource 1 lists the files, one a line: 1 for an executable or 0, a blank,
        # the name; resources 2, 3, ... hold their bytes in that order.
        set(index "")
        set(resources "1 RCDATA \"${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_files.txt\"\n")
        set(resource_id 2)
        foreach(name program path IN ZIP_LISTS names programs paths)
            string(APPEND index "${program} ${name}\n")
            string(APPEND resources "${resource_id} RCDATA \"${path}\"\n")
            math(EXPR resource_id "${resource_id} + 1")
        endforeach()
        if(NOT names)
            return()
        endif()
        file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_files.txt" CONTENT "${index}")
        file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_files.rc" CONTENT "${resources}")
        set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_files.rc")
        # windres does not track the files it reads. (OBJECT_DEPENDS takes no target
        # files: a target is built first, but a change to it alone does not re-embed it.)
        set(plain_files "")
        foreach(dependency IN LISTS depends)
            if(TARGET "${dependency}")
                add_dependencies(${target} "${dependency}")
            else()
                list(APPEND plain_files "${dependency}")
            endif()
        endforeach()
        set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${plain_files}")
        target_sources(${target} PRIVATE "${source}")
    else()
        set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_files.cpp")
        list(JOIN paths "$<SEMICOLON>" file_list)
        list(JOIN names "$<SEMICOLON>" name_list)
        list(JOIN programs "$<SEMICOLON>" program_list)
        add_custom_command(
            OUTPUT "${source}"
            COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${source}" "-DFILES=${file_list}" "-DNAMES=${name_list}"
                    "-DPROGRAMS=${program_list}"
                    -P "${PROJECT_SOURCE_DIR}/cmake/write_embedded_files.cmake"
            DEPENDS ${depends} "${PROJECT_SOURCE_DIR}/cmake/write_embedded_files.cmake"
            COMMENT "Embedding data files into ${target}"
            VERBATIM)
        target_sources(${target} PRIVATE "${source}")
    endif()
endfunction()
