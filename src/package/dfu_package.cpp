#include "package/dfu_package.h"

#include "package/package_check.h"
#include "package/package_texts.h"
#include "package/zip_archive.h"
#include "shared/failure.h"
#include "shared/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {

// Sixteen times the flash of the largest nRF52 (1 MiB): anything larger is no
// dongle's firmware.
constexpr std::size_t package_size_limit = 16 * 1024 * 1024;
// The largest command object that a bootloader of the nRF5 SDK offers; a dongle may
// offer less, which the transfer checks once the dongle has said so.
constexpr std::size_t largest_init_packet = 512;

// What else a manifest may hold: the format's version, which older nrfutil releases wrote.
constexpr const char* dfu_version_key = "dfu_version";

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

const nlohmann::json& read_manifest(const std::map<std::string, std::string>& files, nlohmann::json& document)
{
    const auto manifest_file = files.find("manifest.json");
    if (manifest_file == files.end())
        throw failure("has no manifest.json: it is no DFU package");
    document = nlohmann::json::parse(manifest_file->second, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        throw failure("has a manifest.json that is not valid JSON");
    const auto manifest = document.find("manifest");
    if (manifest == document.end() || !manifest->is_object())
        throw failure("has a manifest.json without a manifest");
    for (const auto& item : manifest->items()) {
        const auto known = [&item](const image_kind_facts& kind) { return item.key() == kind.manifest_key; };
        if (item.key() != dfu_version_key && std::none_of(std::begin(image_kinds), std::end(image_kinds), known))
            throw failure("has a manifest that names " + quoted_name(item.key())
                          + ", which is no kind of image nrfutil makes" + package_remedy);
    }
    return *manifest;
}

std::string text_field(const nlohmann::json& object, const char* image_key, const char* key)
{
    const auto field = object.find(key);
    if (field == object.end() || !field->is_string())
        throw failure(std::string("has a manifest without the ") + image_key + "'s " + key);
    return field->get<std::string>();
}

// The file the manifest names `name`, where nrfutil opens it in the folder it
// unpacked the archive to ("./app.bin" is "app.bin").
std::string take_file(const std::map<std::string, std::string>& files, const std::string& name)
{
    const auto file = files.find(unpacked_path(name));
    if (file == files.end())
        throw failure("lacks the file " + quoted_name(name) + " that its manifest names");
    return file->second;
}

// The sizes of its parts that the manifest repeats, where it does (nrfutil does for
// a SoftDevice+bootloader image): they must be the init packet's.
void check_part_sizes(const nlohmann::json& entry, const package_image& image)
{
    const auto metadata = entry.find("info_read_only_metadata");
    if (metadata == entry.end() || !metadata->is_object())
        return;
    for (const size_field& field : kind_facts(image.kind).sizes) {
        if (!field.name)
            continue;
        const std::uint32_t size = image.init.*field.value;
        const auto said = metadata->find(field.name);
        // A whole number may come with a fraction of 0 ("9004.0"), as some JSON writers give it.
        if (said != metadata->end() && !(said->is_number() && said->get<double>() == size))
            throw failure("has " + image_named(image) + " whose " + field.name + " in the manifest is not its init "
                          "packet's (" + std::to_string(size) + ")" + package_remedy);
    }
}

package_image read_image(const std::map<std::string, std::string>& files, const nlohmann::json& entry,
                         const image_kind_facts& kind)
{
    if (!entry.is_object())
        throw failure(std::string("has a manifest whose ") + kind.manifest_key + " is not an object");
    package_image image;
    image.kind = kind.kind;
    image.dat_file = text_field(entry, kind.manifest_key, "dat_file");
    image.bin_file = text_field(entry, kind.manifest_key, "bin_file");
    image.init_packet = take_file(files, image.dat_file);
    image.firmware = take_file(files, image.bin_file);
    if (image.init_packet.size() > largest_init_packet)
        throw failure("has " + image_named(image) + " whose init packet " + quoted_name(image.dat_file) + " is "
                      + std::to_string(image.init_packet.size()) + " bytes, more than any dongle takes ("
                      + std::to_string(largest_init_packet) + ")" + package_remedy);
    try {
        image.init = decode_init_packet(image.init_packet);
    } catch (const failure& error) {
        throw failure("has " + image_named(image) + " whose init packet " + quoted_name(image.dat_file)
                      + " cannot be decoded (" + error.what() + ")" + package_remedy);
    }
    check_part_sizes(entry, image);
    return image;
}

} // namespace

dfu_package read_dfu_package_bytes(std::string_view bytes, const std::string& name)
{
    try {
        const std::map<std::string, std::string> files = read_zip_archive(bytes, package_size_limit);
        nlohmann::json document;
        const nlohmann::json& manifest = read_manifest(files, document);
        dfu_package package;
        for (const image_kind_facts& kind : image_kinds) {
            // nrfutil takes an image given as null for one that is not there.
            const auto entry = manifest.find(kind.manifest_key);
            if (entry != manifest.end() && !entry->is_null())
                package.images.push_back(read_image(files, *entry, kind));
        }
        check_dfu_package(package);
        return package;
    } catch (const failure& error) {
        throw failure("the firmware package " + quoted_name(name) + " " + error.what());
    }
}

dfu_package read_dfu_package(const std::filesystem::path& zip)
{
    const std::string name = zip.filename().u8string();
    std::string bytes;
    try {
        bytes = read_whole_file(zip);
    } catch (const failure& error) {
        throw failure("the firmware package " + quoted_name(name) + " " + error.what());
    }
    return read_dfu_package_bytes(bytes, name);
}
