#pragma once

#include "distribution.h"

#include <filesystem>

// The halves of unpack_embedded_files() that differ per system; distribution.cpp
// holds the rest. Both register what they make with the handler that removes the
// unpack directory when a signal or console event ends the program.

// A new directory, private to the user, under the system's temporary directory.
// Throws a failure with the system's reason when it cannot be made.
std::filesystem::path create_unpack_directory();

// Writes `file` whole into `directory`. Throws a failure with the system's reason.
void write_unpacked_file(const std::filesystem::path& directory, const embedded_file& file);
