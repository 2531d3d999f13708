/*
 * Makes a DFU package zip from a package_request the way nrfutil's pkg generate does. made_images
 * converts each given file, joins a SoftDevice and a bootloader into one image, and fills each
 * init packet: sd_req in CPython's set order (via python_set), sizes, versions and boot
 * validations, then the byte-reversed SHA-256. generate_package then encodes each init command,
 * signs it when there is a key, and names the .bin/.dat pairs. It adds manifest.json, refuses
 * duplicate file names, and zips the entries. It reads the zip back before returning it.
 */
#include "package/package_generation.h"

#include "package/dfu_package.h"
#include "package/firmware_image.h"
#include "package/image_kinds.h"
#include "package/init_packet_encoding.h"
#include "package/key_texts.h"
#include "package/stored_zip.h"
#include "platform/sha256.h"
#include "shared/failure.h"
#include "shared/text.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>

namespace {

// What nrfutil puts in sd_req when it is given none: "any SoftDevice".
constexpr std::uint32_t any_softdevice = 0xFFFE;
// The firmware version nrfutil gives a SoftDevice: none to compare.
constexpr std::uint32_t no_version = 0xFFFFFFFF;
// Name of the joined SoftDevice and bootloader image; its init packet becomes sd_bl.dat.
constexpr const char* sd_bl_file = "sd_bl.bin";

// One image of the package in the making.
struct made_image {
    image_kind kind;
    std::string bin_name;
    std::string firmware;
    // What its ECDSA boot validation signs: the image, or of a SoftDevice and a
    // bootloader together the SoftDevice alone.
    std::string validated;
    init_packet_fields init;
};

// Replaces every occurrence from left to right and resumes the search after the inserted text, so
// that text is never rescanned: "a.hex.hex" becomes "a.bin.bin".
std::string replaced_all(std::string text, std::string_view from, std::string_view to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string base_name(const std::string& name)
{
    // Drops any directory, reading and writing the name as UTF-8: "/tmp/app.hex" gives "app.hex".
    return std::filesystem::u8path(name).filename().u8string();
}

std::string converted(const image_file& file, const char* what)
{
    // Converts using the base name but reports the name as given, prefixed by the image's role,
    // e.g. the application 'dir/app.hex' followed by the conversion's own message.
    try {
        return firmware_binary(base_name(file.name), file.contents);
    } catch (const failure& error) {
        throw failure(std::string("the ") + what + " " + quoted_name(file.name) + " " + error.what());
    }
}

// Python's set of the ints `ids`, as CPython 3 lays out its table: the hash of a
// small int is the int; open addressing with 9 linear probes, then perturbation;
// the table grows (to the smallest power of 2 above 4 times the entries) once it
// is 60 % full.
struct python_set {
    std::vector<std::optional<std::uint32_t>> table = std::vector<std::optional<std::uint32_t>>(8);
    std::size_t used = 0;

    // Where `key` goes: its own slot when it is there, else the first free one.
    static std::size_t slot_of(const std::vector<std::optional<std::uint32_t>>& table, std::uint32_t key)
    {
        // The table size is a power of two, so the mask picks the key's low bits: 0xCA in 8 slots
        // starts at 202 & 7 = 2. The 9 following slots are tried only when all of them lie inside
        // the table; otherwise only slot i is tried. On a collision at 2, perturb becomes 202 >> 5
        // = 6 and the next start is (2*5+1+6) & 7 = 1.
        const std::size_t mask = table.size() - 1;
        std::size_t perturb = key;
        std::size_t i = key & mask;
        // Once perturb reaches 0, i*5+1 visits every slot, and add never lets the table fill, so
        // the loop ends.
        for (;;) {
            const std::size_t probes = i + 9 <= mask ? 9 : 0;
            for (std::size_t j = i; j <= i + probes; ++j) {
                if (!table[j] || *table[j] == key)
                    return j;
            }
            perturb >>= 5;
            i = (i * 5 + 1 + perturb) & mask;
        }
    }

    void add(std::uint32_t key)
    {
        const std::size_t slot = slot_of(table, key);
        // An occupied slot here holds the key itself, so a duplicate is dropped and keeps its
        // first position.
        if (table[slot])
            return;
        table[slot] = key;
        ++used;
        // Grows once used*5 reaches (size-1)*3. With 8 slots the fifth key does it (25 >= 21), and
        // the new size is the smallest power of two above 4*5 = 20, i.e. 32.
        if (used * 5 < (table.size() - 1) * 3)
            return;
        std::size_t size = 8;
        while (size <= used * 4)
            size <<= 1;
        std::vector<std::optional<std::uint32_t>> grown(size);
        // Entries are reinserted in the old table's order, so that order decides collisions in the
        // new table.
        for (const auto& entry : table) {
            if (entry)
                grown[slot_of(grown, *entry)] = *entry;
        }
        table = std::move(grown);
    }

    bool holds(std::uint32_t key) const
    {
        // slot_of stops at the key's own slot or at a free one, so a filled slot means the key is
        // present.
        const auto& entry = table[slot_of(table, key)];
        return entry.has_value();
    }

    std::vector<std::uint32_t> in_order() const
    {
        // Slot order, not insertion order, is what nrfutil writes: adding 0xB6 (182 & 7 = 6) and
        // then 0xCA (202 & 7 = 2) yields 0xCA, 0xB6.
        std::vector<std::uint32_t> ids;
        for (const auto& entry : table) {
            if (entry)
                ids.push_back(*entry);
        }
        return ids;
    }
};

python_set set_of(const std::vector<std::uint32_t>& ids)
{
    python_set set;
    for (const std::uint32_t id : ids)
        set.add(id);
    return set;
}

// The init packet's fields that nrfutil gives every image of the request.
init_packet_fields common_fields(const package_request& request, std::vector<std::uint32_t> sd_req)
{
    init_packet_fields init;
    init.hw_version = request.hw_version;
    init.is_debug = request.debug_mode;
    // The list is deduplicated and reordered here, so callers may pass it in any order. An empty
    // list becomes the single value any_softdevice.
    init.sd_req = python_set_order(sd_req);
    if (init.sd_req.empty())
        init.sd_req = {any_softdevice};
    init.has_init_command = true;
    init.hash_type = hash_algorithm::sha256;
    return init;
}

std::string reversed(std::string_view bytes)
{
    // All 32 digest bytes are reversed, which is the order package_check compares against.
    return std::string(bytes.rbegin(), bytes.rend());
}

// A signature as the init packet stores it: r and s each least significant byte first.
std::string stored_signature(const signing_key& key, std::string_view message)
{
    return reversed_halves(sign_message(key, message));
}

void add_boot_validations(made_image& image, const package_request& request,
                          const std::vector<boot_validation_type>& types)
{
    for (const boot_validation_type type : types) {
        boot_validation validation{type, {}};
        // Only ECDSA validation carries bytes, a signature over `validated`. The other types are
        // added with empty bytes, and the order of `types` is kept.
        if (type == boot_validation_type::ecdsa_p256_sha256) {
            if (!request.key)
                throw failure("the boot validation VALIDATE_ECDSA_P256_SHA256 signs the image: it needs --key-file");
            validation.bytes = stored_signature(*request.key, image.validated);
        }
        image.init.boot_validations.push_back(validation);
    }
}

std::vector<made_image> made_images(const package_request& request)
{
    // SoftDevice and bootloader images get --sd-req plus --sd-id. The application gets --sd-id
    // alone when it is given, and --sd-req otherwise.
    std::vector<std::uint32_t> sd_req = request.sd_req;
    std::vector<std::uint32_t> application_sd_req = request.sd_req;
    if (request.sd_id) {
        // An update stopped after its new SoftDevice can be sent again, to a dongle
        // that then holds that SoftDevice: the SoftDevice and bootloader run on it too.
        const python_set given = set_of(request.sd_req);
        python_set added;
        // Only the ids of --sd-id that are not already in --sd-req are appended: --sd-req 0xB6
        // with --sd-id 0xCA gives 0xB6, 0xCA. common_fields then orders the whole list again.
        for (const std::uint32_t id : python_set_order(*request.sd_id)) {
            if (!given.holds(id))
                added.add(id);
        }
        for (const std::uint32_t id : added.in_order())
            sd_req.push_back(id);
        application_sd_req = *request.sd_id;
    }
    std::vector<made_image> images;
    // The returned reference points into `images` and is used only until the next add_image call,
    // because emplace_back may move the vector's elements.
    const auto add_image = [&](image_kind kind, std::string bin_name, std::string firmware, std::string validated,
                               std::uint32_t version, const std::vector<std::uint32_t>& requirement) -> made_image& {
        made_image image{kind, std::move(bin_name), std::move(firmware), std::move(validated),
                         common_fields(request, requirement)};
        image.init.type = kind_facts(kind).type;
        image.init.fw_version = version;
        return images.emplace_back(std::move(image));
    };
    // At most one of these three branches runs, so there is at most one SoftDevice or bootloader
    // image, and it comes before the application.
    if (request.softdevice && request.bootloader) {
        const std::string softdevice = converted(*request.softdevice, "SoftDevice");
        const std::string bootloader = converted(*request.bootloader, "bootloader");
        // The joined image carries the bootloader's version, and its ECDSA validation signs the
        // SoftDevice bytes alone; sd_size and bl_size split it.
        made_image& image = add_image(image_kind::softdevice_bootloader, sd_bl_file, softdevice + bootloader,
                                      softdevice, request.bootloader_version, sd_req);
        image.init.sd_size = static_cast<std::uint32_t>(softdevice.size());
        image.init.bl_size = static_cast<std::uint32_t>(bootloader.size());
        add_boot_validations(image, request, {request.sd_boot_validation, boot_validation_type::generated_crc});
    } else if (request.softdevice) {
        const std::string softdevice = converted(*request.softdevice, "SoftDevice");
        // "s140.hex" becomes "s140.bin"; a SoftDevice alone carries no_version.
        made_image& image = add_image(image_kind::softdevice, replaced_all(base_name(request.softdevice->name), ".hex",
                                                                           ".bin"),
                                      softdevice, softdevice, no_version, sd_req);
        image.init.sd_size = static_cast<std::uint32_t>(softdevice.size());
        add_boot_validations(image, request, {request.sd_boot_validation});
    } else if (request.bootloader) {
        const std::string bootloader = converted(*request.bootloader, "bootloader");
        made_image& image = add_image(image_kind::bootloader, replaced_all(base_name(request.bootloader->name), ".hex",
                                                                           ".bin"),
                                      bootloader, bootloader, request.bootloader_version, sd_req);
        image.init.bl_size = static_cast<std::uint32_t>(bootloader.size());
        add_boot_validations(image, request, {boot_validation_type::generated_crc});
    }
    if (request.application) {
        const std::string application = converted(*request.application, "application");
        made_image& image = add_image(image_kind::application,
                                      replaced_all(base_name(request.application->name), ".hex", ".bin"), application,
                                      application, request.application_version, application_sd_req);
        image.init.app_size = static_cast<std::uint32_t>(application.size());
        add_boot_validations(image, request, {request.app_boot_validation});
    }
    for (made_image& image : images) {
        const auto digest = sha256_digest(image.firmware);
        image.init.hash = reversed(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    }
    return images;
}

// The manifest as nrfutil writes it (Python's json.dumps, keys sorted, indented by 4).
std::string manifest_of(const std::vector<made_image>& images,
                        const std::vector<std::pair<std::string, std::string>>& names)
{
    // nlohmann's object keeps its keys sorted. dump(4, ' ', true) indents by 4 and escapes
    // non-ASCII characters.
    nlohmann::json manifest = nlohmann::json::object();
    for (std::size_t i = 0; i < images.size(); ++i) {
        nlohmann::json entry = {{"bin_file", names[i].first}, {"dat_file", names[i].second}};
        // Only the joined image records its two part sizes in the manifest.
        if (images[i].kind == image_kind::softdevice_bootloader)
            entry["info_read_only_metadata"] = {{"bl_size", images[i].init.bl_size},
                                                {"sd_size", images[i].init.sd_size}};
        // Each kind has its own key, and made_images makes at most one image of each kind, so no
        // entry is overwritten.
        manifest[kind_facts(images[i].kind).manifest_key] = entry;
    }
    return nlohmann::json{{"manifest", manifest}}.dump(4, ' ', true);
}

} // namespace

std::vector<std::uint32_t> python_set_order(const std::vector<std::uint32_t>& ids)
{
    return set_of(ids).in_order();
}

std::string generate_package(const package_request& request, const std::string& zip_name)
{
    if (!request.application && !request.bootloader && !request.softdevice)
        throw failure("a package needs an image: --application, --bootloader or --softdevice");
    const std::vector<made_image> images = made_images(request);
    std::vector<std::pair<std::string, std::string>> names;
    std::vector<std::pair<std::string, std::string>> entries;
    for (const made_image& image : images) {
        std::string init_command = encode_init_command(image.init);
        // Each init command is signed on its own; without a key an empty signature is passed to
        // encode_init_packet.
        const std::string signature = request.key ? stored_signature(*request.key, init_command) : std::string();
        // The .dat name replaces every ".bin" in the bin name: "app.bin" gives "app.dat".
        names.emplace_back(image.bin_name, replaced_all(image.bin_name, ".bin", ".dat"));
        entries.emplace_back(names.back().first, image.firmware);
        entries.emplace_back(names.back().second, encode_init_packet(init_command, signature));
    }
    entries.emplace_back("manifest.json", manifest_of(images, names));
    // Every pair is compared, manifest.json included. For example, an application file named
    // sd_bl.hex alongside a SoftDevice and a bootloader would also yield sd_bl.bin.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (entries[i].first == entries[j].first)
                throw failure("two files of the package would be named " + quoted_name(entries[i].first)
                              + ": give the images files of other names");
        }
    }
    std::string zip = stored_zip(entries);
    // Reads the new zip back with the update's reader, so an unfit package throws here under
    // zip_name instead of being returned. The parsed result is discarded.
    read_dfu_package_bytes(zip, zip_name);
    return zip;
}
