#pragma once

#include <string>
#include <vector>

// A file for a zip archive made in a test.
struct zip_entry {
    std::string name;
    std::string content;
    bool deflated = false; // else stored, as nrfutil writes its packages
};

// The bytes of a zip archive holding `entries`, in this order.
std::string make_zip(const std::vector<zip_entry>& entries);
