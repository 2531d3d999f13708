/*
 * Turns a PATH value into full candidate file names: it splits on the style's separator, drops
 * quotes on Windows, keeps only absolute directories and joins each with the file name, adding a
 * separator when the directory lacks one.
 */
#include "search_path.h"

#include <algorithm>

namespace {

bool is_absolute_directory(std::string_view directory, path_style style)
{
    if (style == path_style::posix)
        return !directory.empty() && directory.front() == '/';
    const bool drive = directory.size() >= 3 && directory[1] == ':' && (directory[2] == '\\' || directory[2] == '/');
    const bool network = directory.size() >= 2 && directory[0] == '\\' && directory[1] == '\\';
    return drive || network;
}

} // namespace

std::vector<std::string> candidates_on_search_path(std::string_view path_value, std::string_view file_name,
                                                   path_style style)
{
    const char separator = style == path_style::posix ? ':' : ';';
    std::vector<std::string> candidates;
    std::size_t start = 0;
    // The `<=` lets a trailing separator or an empty value yield a last, empty entry, which the
    // absolute check then drops; e.g. "/bin:" gives "/bin" and "", and only "/bin/name" is kept.
    while (start <= path_value.size()) {
        std::size_t end = path_value.find(separator, start);
        if (end == std::string_view::npos)
            end = path_value.size();
        std::string directory(path_value.substr(start, end - start));
        start = end + 1;
        if (style == path_style::windows)
            directory.erase(std::remove(directory.begin(), directory.end(), '"'), directory.end());
        if (!is_absolute_directory(directory, style))
            continue;
        // back() is safe here, since an absolute directory is never empty.
        const bool ends_in_separator =
            directory.back() == '/' || (style == path_style::windows && directory.back() == '\\');
        if (!ends_in_separator)
            directory += style == path_style::posix ? '/' : '\\';
        candidates.push_back(directory.append(file_name));
    }
    return candidates;
}
