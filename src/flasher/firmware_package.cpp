/*
 * Finds the firmware package by listing the unpack or working directory and taking the first name
 * that looks like a package, and reads its version from that name. A listing error becomes a
 * failure naming the directory as an absolute, normalised path.
 */
#include "flasher/firmware_package.h"

#include "shared/failure.h"
#include "shared/text.h"

#include <system_error>

namespace {

bool is_firmware_package_name(std::string_view name)
{
    return ends_with_in_any_case(name, ".zip") && name.find("app_") != std::string_view::npos;
}

failure listing_failure(const std::filesystem::path& directory, const std::error_code& error)
{
    std::error_code ignored;
    // The error_code overload keeps a path that cannot be made absolute from throwing; its empty
    // result then falls back to the path as given.
    std::filesystem::path shown = std::filesystem::absolute(directory, ignored).lexically_normal();
    if (shown.empty())
        shown = directory;
    else if (!shown.has_filename() && shown.has_relative_path())
        shown = shown.parent_path(); // "/work/." normalises to "/work/"
    return failure("cannot list directory '" + shown.u8string() + "': " + error.message());
}

} // namespace

std::string find_firmware_zip(const std::optional<std::filesystem::path>& unpack_directory)
{
    const std::filesystem::path directory = unpack_directory.value_or(".");
    std::error_code error;
    std::filesystem::directory_iterator entry(directory, error);
    // Stops at the first match or at an error from opening or advancing; a match found before an
    // error is still returned.
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        // Names go between text and path as UTF-8 alone: mingw's narrow path
        // conversion is the C runtime's code page, and would garble "Gerät".
        const std::filesystem::path name = entry->path().filename();
        if (is_firmware_package_name(name.u8string()))
            return (unpack_directory ? *unpack_directory / name : name).u8string();
    }
    if (error)
        throw listing_failure(directory, error);
    throw failure("No embedded Firmware-File found");
}

std::string extract_version(std::string_view zip_name)
{
    constexpr std::string_view marker = "app_";
    constexpr std::string_view extension = ".zip";
    const auto marker_at = zip_name.find(marker);
    if (marker_at == std::string_view::npos)
        return "unknown version";
    const auto version_at = marker_at + marker.size();
    const auto extension_at = zip_name.rfind(extension);
    if (extension_at == std::string_view::npos || extension_at < version_at)
        return "unknown version";
    // "fw_app_1.2.3.zip" gives "1.2.3"; "app_.zip" gives an empty version, and as rfind matches
    // case, "app_1.ZIP" gives "unknown version".
    return std::string(zip_name.substr(version_at, extension_at - version_at));
}
