#pragma once

#include <map>
#include <string>
#include <string_view>

// The files of a zip archive held in memory, by name, each unpacked (stored or
// deflated) and its CRC-32 checked. Throws a failure that names what is wrong when
// `archive` is no zip archive, is cut short, or holds a damaged or unsupported entry.
// An archive whose entries unpack to more than `size_limit` bytes in all is refused
// before they are unpacked.
std::map<std::string, std::string> read_zip_archive(std::string_view archive, std::size_t size_limit);
