#pragma once

#include "package/dfu_package.h"

#include <optional>
#include <string>

// What pkg verify finds of a package: its text, and whether it verifies.
struct package_verification {
    std::string text;
    bool verified = false;
    // When it does not, why, in a few words ("2 of 3 signatures are not valid for the key").
    std::string reason;
};

// Checks every signature of `package` (named `name`), whose images an update has
// read and checked already: each init packet's signature over its InitCommand as
// the bootloader hashes it, and each ECDSA boot validation's over its image (of a
// SoftDevice and a bootloader, over the SoftDevice). With `public_point` (x then
// y) every image must be signed, by that key; without, the keys that can have
// made each signature are found from it, and the package verifies when one key
// made them all (an unsigned image is shown as such).
package_verification verify_package_signatures(const dfu_package& package, const std::string& name,
                                               const std::optional<std::string>& public_point);
