#pragma once

// What the package layer's tests share: images, init packets and packages as
// nrfutil makes them, and what the reader says of a package it refuses.

#include "dfu/checksums.h"
#include "package/dfu_package.h"
#include "shared/failure.h"
#include "support/init_packet.h"
#include "support/test_bytes.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

inline const std::string application = test_bytes(20000, 0);

// The SHA-256 of `firmware` as nrfutil stores it, bytes reversed; from libcrypto,
// apart from the program's own.
inline std::string stored_hash(const std::string& firmware)
{
    const auto digest = sha256_of(firmware);
    return std::string(digest.rbegin(), digest.rend());
}

// What nrfutil writes for `firmware` as an image of `type`.
inline init_packet packet_for(const std::string& firmware, std::uint32_t type = application_fw_type)
{
    return nrfutil_init_packet(type, firmware.size(), sha256_of(firmware));
}

inline const std::string application_manifest =
    R"({"manifest": {"application": {"bin_file": "app.bin", "dat_file": "app.dat"}}})";

// An application package as nrfutil makes it, with `packet` for its init packet.
inline std::string application_package(const init_packet& packet, const std::string& firmware = application,
                                        bool deflated = false)
{
    return one_image_package("application", "app", firmware, encode_init_packet(packet), deflated);
}

// An application package whose init packet is nrfutil's, changed by `change`.
inline std::string application_package_with(const std::function<void(init_packet&)>& change)
{
    init_packet packet = packet_for(application);
    change(packet);
    return application_package(packet);
}

inline const std::string good_package = application_package(packet_for(application));

// What reading `bytes` as the package "fw_app_1.0.zip" gives: the failure's text, or nothing.
inline std::optional<std::string> refusal_of(const std::string& bytes)
{
    try {
        read_dfu_package_bytes(bytes, "fw_app_1.0.zip");
    } catch (const failure& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

// A SoftDevice of 9004 bytes and a bootloader of 3004 in one image, as nrfutil makes it.
inline init_packet softdevice_bootloader_packet()
{
    const std::string image = test_bytes(12008, 7);
    return nrfutil_init_packet(softdevice_bootloader_fw_type, image.size(), sha256_of(image), 9004);
}

inline std::string softdevice_bootloader_package(const init_packet& packet,
                                                 const std::string& metadata = R"({"bl_size": 3004, "sd_size": 9004})")
{
    return make_zip({{"manifest.json", R"({"manifest": {"softdevice_bootloader": {"bin_file": "sd_bl.bin",
                                           "dat_file": "sd_bl.dat", "info_read_only_metadata": )"
                                           + metadata + "}}}"},
                     {"sd_bl.bin", test_bytes(12008, 7)},
                     {"sd_bl.dat", encode_init_packet(packet)}});
}

struct unfit_case {
    std::string name;
    std::string bytes;
    std::string message;
};

inline void expect_refusals(const std::vector<unfit_case>& cases)
{
    for (const unfit_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal_of(c.bytes), "the firmware package 'fw_app_1.0.zip' " + c.message);
    }
}

inline const std::string remake = "; make the package again with nrfutil pkg generate";
inline const std::string ambiguous = ": tools read such an archive differently" + remake;
