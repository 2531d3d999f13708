#pragma once

#include <string>
#include <utility>
#include <vector>

// A zip archive of `entries` (name, bytes), in their order, stored (not deflated),
// as Python's zipfile writes them for nrfutil (version 2.0, made on Unix, a
// regular file rw-r--r--, the UTF-8 flag on a name that is not ASCII), but with
// one time for every entry, the earliest a zip can say (1980-01-01 00:00:00): the
// same entries give the same bytes, whenever they are written.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries);
