#include "shared/failure.h"
#include "flasher/firmware_package.h"
#include "support/scoped_temp_dir.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// extract_version
// ---------------------------------------------------------------------------

TEST(ExtractVersion, TakesTextBetweenFirstAppAndLastZip)
{
    struct example {
        const char* name;
        const char* version;
    };
    const example examples[] = {
        {"NRF52_xelt_dongle_s140_app_1.8.5.zip", "1.8.5"},
        {"fw_app_.zip", ""},                    // nothing between the two
        {"app_.zip", ""},
        {"a_app_1_app_2.zip", "1_app_2"},       // from the first "app_"
        {"app_1.zip.zip", "1.zip"},             // to the last ".zip"
        {"app_1.zipper", "1"},                  // text after the last ".zip" ignored
        {"myapp_2.0.zip", "2.0"},               // "app_" inside a longer word
        {"fw_app_2.0.ZIP", "unknown version"},  // ".zip" is matched as written
        {"FW_APP_2.0.zip", "unknown version"},  // so is "app_"
        {".zip_app_1", "unknown version"},      // ".zip" only before "app_"
        {"", "unknown version"},
    };
    for (const example& e : examples)
        EXPECT_EQ(extract_version(e.name), e.version) << "name: \"" << e.name << '"';
}

// The version is what the search for app_(.*)\.zip captures (greedy, anywhere in
// the name, letter case as written), or "unknown version" without a match.
// Names are every sequence of up to five pieces, so that "app_" and ".zip" occur
// whole, split, repeated, overlapping and in either order.
TEST(ExtractVersion, AgreesWithTheRegularExpressionSearch)
{
    const std::vector<std::string> pieces = {"app_", ".zip", "a", "p", "_", ".", "z", "i", "Z", "1"};
    const std::regex pattern("app_(.*)\\.zip");

    std::vector<std::string> names = {""};
    for (std::size_t from = 0, length = 1; length <= 5; ++length) {
        const std::size_t to = names.size();
        for (std::size_t i = from; i < to; ++i)
            for (const std::string& piece : pieces)
                names.push_back(names[i] + piece);
        from = to;
    }

    std::size_t matched = 0;
    std::size_t unmatched = 0;
    for (const std::string& name : names) {
        std::smatch match;
        const bool found = std::regex_search(name, match, pattern);
        const std::string expected = found ? match[1].str() : "unknown version";
        if (found)
            ++matched;
        else
            ++unmatched;
        ASSERT_EQ(extract_version(name), expected) << "name: \"" << name << '"';
    }
    // The names must exercise both outcomes in earnest.
    EXPECT_GT(matched, 1000u);
    EXPECT_GT(unmatched, 1000u);
}

// ---------------------------------------------------------------------------
// find_firmware_zip
// ---------------------------------------------------------------------------

// Makes `directory` the working directory for the life of the guard.
class working_directory_guard {
public:
    explicit working_directory_guard(const fs::path& directory) : previous_(fs::current_path())
    {
        fs::current_path(directory);
    }
    ~working_directory_guard()
    {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
    }
    working_directory_guard(const working_directory_guard&) = delete;
    working_directory_guard& operator=(const working_directory_guard&) = delete;

private:
    fs::path previous_;
};

struct entry {
    std::string name;
    bool is_directory = false;
};

void create_entries(const fs::path& directory, const std::vector<entry>& entries)
{
    for (const entry& e : entries) {
        if (e.is_directory)
            fs::create_directory(directory / e.name);
        else
            write_file(directory / e.name, "content");
    }
}

// The entry names of `directory` in the order the platform lists them.
std::vector<std::string> raw_listing(const fs::path& directory)
{
    std::vector<std::string> names;
    DIR* stream = opendir(directory.c_str());
    if (!stream)
        return names;
    while (const dirent* item = readdir(stream)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(stream);
    return names;
}

// The failure text, or an empty string when nothing was thrown.
std::string failure_text_of_search(const std::optional<fs::path>& unpack_directory)
{
    try {
        const std::string found = find_firmware_zip(unpack_directory);
        ADD_FAILURE() << "no failure; found \"" << found << '"';
    } catch (const failure& error) {
        return error.what();
    }
    return {};
}

constexpr const char* nothing_found = "No embedded Firmware-File found";

// Each directory is searched twice: given as the unpack directory (the result is
// the directory joined with the name) and as the working directory (the bare name).
TEST(FindFirmwareZip, TakesOnlyNamesEndingInZipInAnyCaseAndContainingApp)
{
    struct listing_case {
        const char* title;
        std::vector<entry> entries;
        std::optional<std::string> taken;
    };
    const std::vector<listing_case> cases = {
        {"empty directory", {}, std::nullopt},
        {"no name contains app_",
         {{"readme.txt"}, {"firmware.zip"}, {"ap_1.zip"}, {"app1.zip"}},
         std::nullopt},
        {"APP_ in capitals", {{"FW_APP_2.0.zip"}}, std::nullopt},
        {".zip not at the end", {{"app_1.zip.txt"}}, std::nullopt},
        {".ZIP in capitals", {{"fw_app_2.0.ZIP"}}, "fw_app_2.0.ZIP"},
        {"app_ inside a word", {{"myapp_2.0.zip"}}, "myapp_2.0.zip"},
        {"a directory", {{"sub_app_1.zip", true}}, "sub_app_1.zip"},
        {"a hidden entry", {{".app_1.zip"}}, ".app_1.zip"},
        {"one among others",
         {{"app_1.zip.txt"}, {"FW_APP_2.0.zip"}, {"notes"}, {"fw_app_3.Zip"}, {"firmware.zip"}},
         "fw_app_3.Zip"},
    };

    for (const listing_case& c : cases) {
        SCOPED_TRACE(c.title);
        const scoped_temp_dir directory;
        create_entries(directory.path(), c.entries);

        if (c.taken) {
            EXPECT_EQ(find_firmware_zip(directory.path()), (directory.path() / *c.taken).string());
            const working_directory_guard inside(directory.path());
            EXPECT_EQ(find_firmware_zip(std::nullopt), *c.taken);
        } else {
            EXPECT_EQ(failure_text_of_search(directory.path()), nothing_found);
            const working_directory_guard inside(directory.path());
            EXPECT_EQ(failure_text_of_search(std::nullopt), nothing_found);
        }
    }
}

TEST(FindFirmwareZip, TakesTheFirstQualifyingEntryInListingOrder)
{
    const scoped_temp_dir directory;
    const std::set<std::string> qualifying = {"a_app_1.zip", "b_app_2.zip", "c_app_3.ZIP",
                                              "d_app_4.zip", "e_app_5.zip", "f_app_6.zip"};
    for (const std::string& name : qualifying)
        write_file(directory.path() / name, "content");
    for (const char* name : {"g.zip", "h_app_.txt", "i.txt", "j_APP_1.zip"})
        write_file(directory.path() / name, "content");

    std::string first;
    for (const std::string& name : raw_listing(directory.path())) {
        if (qualifying.count(name)) {
            first = name;
            break;
        }
    }
    ASSERT_FALSE(first.empty()) << "the directory could not be listed";

    EXPECT_EQ(find_firmware_zip(directory.path()), (directory.path() / first).string());
    const working_directory_guard inside(directory.path());
    EXPECT_EQ(find_firmware_zip(std::nullopt), first);
}

// A directory that cannot be listed is reported with the directory and the
// system's own reason, not as a missing package.
TEST(FindFirmwareZip, ReportsADirectoryThatCannotBeListed)
{
    const scoped_temp_dir temp;
    const fs::path missing = temp.path() / "missing";
    const fs::path regular_file = temp.path() / "file_app_1.zip";
    write_file(regular_file, "content");

    struct unlistable {
        const char* title;
        fs::path directory;
        int reason;
    };
    const unlistable cases[] = {
        {"does not exist", missing, ENOENT},
        {"is a regular file", regular_file, ENOTDIR},
    };
    for (const unlistable& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string text = failure_text_of_search(c.directory);
        EXPECT_NE(text.find(std::generic_category().message(c.reason)), std::string::npos) << text;
        EXPECT_NE(text.find(c.directory.string()), std::string::npos) << text;
        EXPECT_EQ(text.find(nothing_found), std::string::npos) << text;
    }
}

} // namespace
