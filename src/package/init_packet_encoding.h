#pragma once

#include "package/init_packet.h"

#include <string>
#include <string_view>

// The init packet as nrfutil 6.1.7 writes it (Python's protobuf): the InitCommand
// with every field nrfutil sets, in field order, the defaults included
// (fw_version, hw_version, sd_req packed, type, sd_size, bl_size, app_size, hash,
// is_debug, boot_validation), so that the bytes it signs and the bytes it stores
// are nrfutil's own.
std::string encode_init_command(const init_packet_fields& fields);

// The Packet around the encoded InitCommand `init_command`: a plain command, or with
// `signature` (as stored: each half reversed) a signed command of ECDSA P-256 SHA-256.
std::string encode_init_packet(std::string_view init_command, std::string_view signature);

// The encoded InitCommand inside the signed command of `packet`, as it lies there:
// the bytes its signature covers, which the bootloader hashes as it finds them.
// Empty when the packet holds no signed command with an init command.
std::string_view signed_init_command(std::string_view packet);
