#include "package/dfu_package.h"

#include "shared/failure.h"
#include "package/zip_archive.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {

// Ten times the flash of the largest nRF52: anything larger is no dongle's firmware.
constexpr std::size_t package_size_limit = 16 * 1024 * 1024;
// The largest command object that a bootloader of the nRF5 SDK offers; a dongle may
// offer less, which the transfer checks once the dongle has said so.
constexpr std::size_t largest_init_packet = 512;

std::string read_whole_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw failure("cannot be opened (" + std::generic_category().message(errno) + ")");
    std::string bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > package_size_limit)
            throw failure("is larger than any firmware package (" + std::to_string(package_size_limit) + " bytes)");
    }
    if (in.bad())
        throw failure("cannot be read (" + std::generic_category().message(errno) + ")");
    return bytes;
}

std::string text_field(const nlohmann::json& object, const char* key)
{
    const auto field = object.find(key);
    if (field == object.end() || !field->is_string())
        throw failure(std::string("has a manifest without the application's ") + key);
    return field->get<std::string>();
}

std::string take_file(std::map<std::string, std::string>& files, const std::string& name)
{
    const auto file = files.find(name);
    if (file == files.end())
        throw failure("lacks the file '" + name + "' that its manifest names");
    return std::move(file->second);
}

dfu_package read_application(std::string_view bytes)
{
    std::map<std::string, std::string> files;
    try {
        files = read_zip_archive(bytes, package_size_limit);
    } catch (const failure& error) {
        throw failure(std::string("is damaged: ") + error.what());
    }
    const auto manifest_file = files.find("manifest.json");
    if (manifest_file == files.end())
        throw failure("has no manifest.json: it is no DFU package");
    const nlohmann::json manifest_document = nlohmann::json::parse(manifest_file->second, nullptr, false);
    if (manifest_document.is_discarded() || !manifest_document.is_object())
        throw failure("has a manifest.json that is not valid JSON");
    const auto manifest = manifest_document.find("manifest");
    if (manifest == manifest_document.end() || !manifest->is_object())
        throw failure("has a manifest.json without a manifest");
    for (const char* part : {"softdevice", "bootloader", "softdevice_bootloader"}) {
        if (manifest->contains(part))
            throw failure("updates the SoftDevice or the bootloader; this program updates the dongle's "
                          "application only");
    }
    const auto application = manifest->find("application");
    if (application == manifest->end() || !application->is_object())
        throw failure("holds no application");

    dfu_package package;
    package.init_packet = take_file(files, text_field(*application, "dat_file"));
    package.image = take_file(files, text_field(*application, "bin_file"));
    if (package.init_packet.empty() || package.image.empty())
        throw failure("has an empty init packet or application image");
    if (package.init_packet.size() > largest_init_packet)
        throw failure("has an init packet of " + std::to_string(package.init_packet.size())
                      + " bytes, larger than any dongle takes (" + std::to_string(largest_init_packet) + ")");
    return package;
}

} // namespace

dfu_package read_dfu_package(const std::filesystem::path& zip)
{
    try {
        return read_application(read_whole_file(zip));
    } catch (const failure& error) {
        throw failure("the firmware package '" + zip.filename().u8string() + "' " + error.what());
    }
}
