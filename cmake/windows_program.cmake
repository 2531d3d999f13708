# The firmware's version, read from the name of the firmware package as the
# flasher reads it (src/flasher/firmware_package.cpp): what follows the first
# "app_", up to the last ".zip". In the cache for scripts/release, which names it
# in the release notes.
get_filename_component(firmware_package_name "${FIRMWARE_PACKAGE}" NAME)
string(REGEX MATCH "app_(.*)\\.zip" ignored "${firmware_package_name}")
set(FIRMWARE_VERSION "${CMAKE_MATCH_1}" CACHE INTERNAL "The firmware's version, from the package's name")

# describe_windows_program(TARGET DESCRIPTION): the version resource and application
# manifest that Windows shows and honours. The file version is the programs' own
# (the project's version); the product version is the firmware's (FIRMWARE_VERSION).
function(describe_windows_program target description)
    if(NOT WIN32)
        return()
    endif()
    set(product_version "${FIRMWARE_VERSION}")
    windows_version_numbers("${PROJECT_VERSION}" file_version_numeric)
    windows_version_numbers("${product_version}" product_version_numeric)
    set(file_version "${PROJECT_VERSION}")
    set(original_filename "${target}.exe")
    set(manifest "${PROJECT_SOURCE_DIR}/cmake/windows/application.manifest")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in"
                   "${CMAKE_CURRENT_BINARY_DIR}/${target}_program.rc" @ONLY)
    set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${target}_program.rc"
                                PROPERTIES OBJECT_DEPENDS "${manifest}")
    target_sources(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/${target}_program.rc")
endfunction()

# windows_version_numbers(TEXT VARIABLE): the first four numbers in the version
# TEXT, padded with zeros, as a version resource's numeric form wants them: "1,8,5,0".
function(windows_version_numbers text variable)
    string(REGEX MATCHALL "[0-9]+" numbers "${text}")
    list(APPEND numbers 0 0 0 0)
    list(SUBLIST numbers 0 4 numbers)
    list(JOIN numbers "," numeric)
    set(${variable} "${numeric}" PARENT_SCOPE)
endfunction()
