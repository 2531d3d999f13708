#include "package/package_verification.h"

#include "package/image_kinds.h"
#include "package/init_packet_encoding.h"
#include "package/key_texts.h"
#include "package/signing.h"

#include <algorithm>

namespace {

constexpr std::size_t half_size = 32;

// A signature as ECDSA has it (r then s), from the halves the init packet stores
// reversed; one of another length, which verifies with no key, as it is.
std::string signature_of(std::string_view stored)
{
    return stored.size() == 2 * half_size ? reversed_halves(stored) : std::string(stored);
}

std::string key_hex(std::string_view public_point)
{
    const std::string text = public_key_hex_text(public_point);
    return text.substr(text.find('\n') + 1);
}

// The signatures of a package, and what they say of its key.
struct signature_tally {
    const std::optional<std::string>& key;
    std::size_t count = 0;
    std::size_t failed = 0;
    // Without a key: the keys that can have made every signature so far.
    std::optional<std::vector<std::string>> common_keys;

    // Checks one signature; the words that say how it went.
    std::string check(std::string_view message, std::string_view stored)
    {
        ++count;
        const std::string signature = signature_of(stored);
        if (key) {
            if (signature_verifies(*key, message, signature))
                return "signature valid";
            ++failed;
            return "signature NOT valid for the key";
        }
        std::vector<std::string> keys = signing_public_points(message, signature);
        if (keys.empty()) {
            ++failed;
            return "NOT a signature of any key";
        }
        if (common_keys) {
            std::vector<std::string> both;
            for (const std::string& point : keys) {
                if (std::find(common_keys->begin(), common_keys->end(), point) != common_keys->end())
                    both.push_back(point);
            }
            keys = both;
        }
        common_keys = keys;
        return "signature of a key";
    }
};

} // namespace

package_verification verify_package_signatures(const dfu_package& package, const std::string& name,
                                               const std::optional<std::string>& public_point)
{
    signature_tally tally{public_point, 0, 0, std::nullopt};
    std::size_t unsigned_images = 0;
    std::string text = "\nDFU Package: <" + name + ">:\n|\n";
    text += public_point ? "|- Key pk: " + key_hex(*public_point) + "\n"
                         : "|- Key: none given (--key): found from the signatures\n";
    for (std::size_t i = 0; i < package.images.size(); ++i) {
        const package_image& image = package.images[i];
        text += "|\n|- Image #" + std::to_string(i) + ": " + kind_facts(image.kind).shown_type + " (" + image.bin_file
                + ", " + image.dat_file + ")\n";
        const std::string_view command = signed_init_command(image.init_packet);
        if (!image.init.is_signed) {
            ++unsigned_images;
            text += "   |- init packet: NOT signed\n";
        } else if (image.init.signature_type != signature_algorithm::ecdsa_p256_sha256) {
            ++tally.count;
            ++tally.failed;
            text += "   |- init packet: signed with ED25519, which the bootloader does not check\n";
        } else {
            text += "   |- init packet: signed (ECDSA_P256_SHA256), " + tally.check(command, image.init.signature) + "\n";
        }
        for (const boot_validation& validation : image.init.boot_validations) {
            if (validation.type != boot_validation_type::ecdsa_p256_sha256)
                continue;
            const std::string_view validated =
                image.kind == image_kind::softdevice_bootloader
                    ? std::string_view(image.firmware).substr(0, std::min<std::size_t>(image.init.sd_size,
                                                                                      image.firmware.size()))
                    : std::string_view(image.firmware);
            text += "   |- boot validation VALIDATE_ECDSA_P256_SHA256: " + tally.check(validated, validation.bytes)
                    + "\n";
        }
    }
    package_verification result;
    const std::string counted = std::to_string(tally.failed) + " of " + std::to_string(tally.count) + " signatures";
    if (tally.failed != 0) {
        result.reason = counted + (public_point ? " are not valid for the key" : " are of no key");
    } else if (public_point && unsigned_images != 0) {
        result.reason = std::to_string(unsigned_images) + " of " + std::to_string(package.images.size())
                        + " images are not signed: a bootloader that holds the key refuses them";
    } else if (!public_point && tally.common_keys && tally.common_keys->empty()) {
        result.reason = "its signatures are not all of one key";
    }
    result.verified = result.reason.empty();
    text += "|\n";
    if (!result.verified) {
        text += "|- NOT verified: " + result.reason + "\n";
    } else if (public_point) {
        text += "|- Verified: every image is signed with the key\n";
    } else if (!tally.common_keys) {
        text += "|- No image is signed\n";
    } else if (tally.common_keys->size() == 1) {
        text += "|- Verified: " + std::string(unsigned_images ? "the signed images are" : "every image is")
                + " signed with the key pk: " + key_hex(tally.common_keys->front()) + "\n";
    } else {
        text += "|- Verified: " + std::string(unsigned_images ? "the signed images are" : "every image is")
                + " signed with one key, one of these two (a single signature does not tell which):\n";
        for (const std::string& point : *tally.common_keys)
            text += "   |- pk: " + key_hex(point) + "\n";
    }
    result.text = text;
    return result;
}
