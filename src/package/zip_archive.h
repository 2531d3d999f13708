#pragma once

#include <map>
#include <string>
#include <string_view>

// The files of a zip archive held in memory, each unpacked (stored or deflated)
// and its CRC-32 checked, by the path it unpacks to (see unpacked_path). The
// archive is read where Python's zipfile, with which nrfutil unpacks, reads it: its
// end record is the last in the archive's last 64 KiB, whatever follows it; data
// before the first entry (a self-extracting stub) is passed over; zip64 records
// and extra fields, as `zip -fz` writes them, give the sizes and offsets they mark.
// An archive that tools could read in different ways is refused: another end
// record that could be the archive's (a second archive in the comment, say), a
// central directory of other than the entries its end record counts, two entries
// that unpack to one file (of one name, or of names that differ only in letter
// case or in what unpacking drops), a name that is no plain relative path
// (absolute, with a drive, with a ".." part or a NUL), or a local header that
// disagrees with the central directory on the entry's name or compression method,
// or on its sizes or CRC-32 (which a data descriptor, flag bit 3, gives instead).
// An archive whose entries unpack to more than `size_limit` bytes in all is
// refused before they are unpacked. Throws a failure whose text goes on a sentence
// about the archive ("is damaged: ...", "has ..."), naming the entry and what is
// wrong.
std::map<std::string, std::string> read_zip_archive(std::string_view archive, std::size_t size_limit);

// The path that the file `name` (an entry's name, or a name in the package's
// manifest) has once the archive is unpacked, as Python's zipfile writes it and
// nrfutil then opens it: empty and "." segments dropped ("./app.bin" is
// "app.bin"). A name that is not relative stays as it is.
std::string unpacked_path(std::string_view name);
