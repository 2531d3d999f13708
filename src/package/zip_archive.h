#pragma once

#include <map>
#include <string>
#include <string_view>

// The files of a zip archive held in memory, by name, each unpacked (stored or
// deflated) and its CRC-32 checked; data before the first entry (a
// self-extracting stub) is passed over. An archive that tools could read in
// different ways is refused: two entries that unpack to one file (of one name, or
// of names that differ only in letter case or in what unpacking drops), a name
// that is no plain relative path (absolute, with a drive, with a ".." part or a
// NUL), or a local header that disagrees with the central directory on the
// entry's name or compression method, or on its sizes or CRC-32 (which a data
// descriptor, flag bit 3, gives instead). An archive whose entries unpack to
// more than `size_limit` bytes in all is refused before they are unpacked. Throws
// a failure whose text goes on a sentence about the archive ("is damaged: ...",
// "has ..."), naming the entry and what is wrong.
std::map<std::string, std::string> read_zip_archive(std::string_view archive, std::size_t size_limit);
