#pragma once

#include "package/init_packet.h"

#include <string>

struct package_image;

// The words the package layer's failures share.

// The end of a sentence about a package that is not as nrfutil makes it.
extern const char* const package_remedy;

// How a failure names an image: "an application image 'app.bin'".
std::string image_named(const package_image& image);

// The init packet's firmware type as dfu-cc.proto names it ("APPLICATION"), or its
// number when it has no name there.
std::string firmware_type_name(firmware_type type);

// The init packet's hash type as dfu-cc.proto names it ("SHA256"), or its number
// when it has no name there.
std::string hash_type_name(hash_algorithm type);
