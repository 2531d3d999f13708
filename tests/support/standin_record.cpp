#include "support/standin_record.h"

#include "support/scoped_temp_dir.h"

namespace fs = std::filesystem;

std::vector<std::string> split_at_nul(const std::string& text)
{
    std::vector<std::string> parts;
    // For "a\0\0b\0" the loop takes "a" at 0, "" at 2 and "b" at 3, then stops at 5.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\0', at);
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

standin_record::standin_record(fs::path directory) : directory_(std::move(directory)) {}

std::string standin_record::item(const char* name) const
{
    return read_file(directory_ / name);
}

bool standin_record::tool_ran() const
{
    return fs::exists(directory_ / "argv");
}

void standin_record::forget() const
{
    // Recreated empty, so tool_ran stays false until the tool writes argv again.
    fs::remove_all(directory_);
    fs::create_directories(directory_);
}
