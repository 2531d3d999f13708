#include "support/standin_record.h"

#include "support/scoped_temp_dir.h"

namespace fs = std::filesystem;

std::vector<std::string> split_at_nul(const std::string& text)
{
    std::vector<std::string> parts;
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

std::vector<std::string> standin_record::arguments() const
{
    return split_at_nul(item("argv"));
}

std::string standin_record::executable() const
{
    return item("exe");
}

std::string standin_record::working_directory() const
{
    return item("cwd");
}

std::string standin_record::package() const
{
    return item("package");
}

std::string standin_record::package_directory_mode() const
{
    return item("package_dir_mode");
}

std::string standin_record::process_id() const
{
    return item("pid");
}

std::string standin_record::started_ns() const
{
    return item("started_ns");
}

std::string standin_record::parent_peak_kib() const
{
    return item("parent_peak_kib");
}

std::string standin_record::temp_bytes() const
{
    return item("temp_bytes");
}

void standin_record::forget() const
{
    fs::remove_all(directory_);
    fs::create_directories(directory_);
}
