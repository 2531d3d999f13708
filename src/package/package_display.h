#pragma once

#include "package/dfu_package.h"

#include <string>
#include <string_view>

// What `nrfutil pkg display` (6.1.7) shows of `package`, in its layout, quirks
// included: every image with its files and what its init packet says, the hash and
// signature as stored. `shown_path` is the package's path as the user gave it.
// Names from the package are made printable (see printable_text).
std::string describe_dfu_package(const dfu_package& package, std::string_view shown_path);
