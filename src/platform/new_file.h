#pragma once

#include <filesystem>
#include <string_view>

// Creates `file`, which must not exist yet (nor be a link), and writes `bytes` to
// it. On POSIX only its owner may read it: it may hold a private key, or a file
// that another user must not swap. Throws a failure that names the file and the
// system's reason ("cannot create 'FILE': File exists").
void write_new_file(const std::filesystem::path& file, std::string_view bytes);
