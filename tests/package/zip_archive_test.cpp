// Reading the zip archive of a package: what zip writers other than nrfutil write
// is read as they mean it; a damaged archive, and one that tools would read in
// different ways, is refused with a sentence that names the entry.

#include "package/test_packages.h"

#include <gtest/gtest.h>

namespace {

// What other writers of zip archives do is read as they mean it.
TEST(ZipArchive, TakesDataDescriptorsAndDataBeforeTheFirstEntry)
{
    const std::string init_packet = encode_init_packet(packet_for(application));
    const std::string with_descriptors =
        make_zip({{"manifest.json", application_manifest, true, {}, {}, {}, true},
                  {"app.bin", application, true, {}, {}, {}, true},
                  {"app.dat", init_packet, false, {}, {}, {}, true}});
    // Info-ZIP's zip writing through a pipe: flag bit 3 with CRC-32 and compressed
    // size 0 in the local header, but the unpacked size there.
    const std::string piped =
        make_zip({{"manifest.json", application_manifest, true, {}, {}, {}, true, true},
                  {"app.bin", application, true, {}, {}, {}, true, true},
                  {"app.dat", init_packet, false, {}, {}, {}, true, true}});
    // A self-extracting program's stub before the archive, its offsets not moved.
    const std::string with_stub = std::string(1000, 'M') + good_package;

    for (const std::string& bytes : {with_descriptors, piped, with_stub}) {
        EXPECT_EQ(refusal_of(bytes), std::nullopt);
        EXPECT_TRUE(read_dfu_package_bytes(bytes, "p.zip").images.at(0).firmware == application);
    }
}

// `archive` with `comment` as its comment, the end record's length of it set to `length`.
std::string with_comment(const std::string& archive, const std::string& comment, std::size_t length)
{
    std::string commented = archive.substr(0, archive.size() - 2);
    commented += static_cast<char>(length & 0xFF);
    commented += static_cast<char>(length >> 8);
    return commented + comment;
}

// What Python's zipfile, with which nrfutil unpacks, reads without a doubt is read
// as it reads it.
TEST(ZipArchive, TakesWhatPythonsZipfileTakes)
{
    const std::string init_packet = encode_init_packet(packet_for(application));
    const std::vector<zip_entry> entries{{"manifest.json", application_manifest, true},
                                         {"app.bin", application},
                                         {"app.dat", init_packet, true}};
    // shutil.make_archive of Pythons before 3.10.6 wrote "./" before every name, and
    // some scripts write empty segments.
    const std::string dotted = make_zip({{"./manifest.json", application_manifest},
                                         {"./app.bin", application},
                                         {".//app.dat", init_packet}});
    const std::pair<std::string, std::string> archives[] = {
        {"bytes after the end record", good_package + "trailing bytes, PK and all"},
        {"zeros after the end record", good_package + std::string(1000, '\0')},
        {"a comment shorter than its length says", with_comment(good_package, "a comm", 9)},
        {"a comment", with_comment(good_package, "a comment", 9)},
        {"names that start ./", dotted},
        {"zip64 records, as zip -fz writes them", make_zip64(entries)},
        {"zip64 records after a stub", std::string(1000, 'M') + make_zip64(entries)},
        {"zip64 records and data descriptors",
         make_zip64({{"manifest.json", application_manifest, true, {}, {}, {}, true},
                     {"app.bin", application, false, {}, {}, {}, true},
                     {"app.dat", init_packet, true, {}, {}, {}, true}})},
    };
    for (const auto& [name, bytes] : archives) {
        SCOPED_TRACE(name);
        EXPECT_EQ(refusal_of(bytes), std::nullopt);
        const dfu_package package = read_dfu_package_bytes(bytes, "p.zip");
        ASSERT_EQ(package.images.size(), 1u);
        EXPECT_TRUE(package.images[0].firmware == application);
        EXPECT_EQ(package.images[0].init_packet, init_packet);
    }
}

TEST(ZipArchive, DamagedArchivesAreRefused)
{
    std::string damaged = good_package;
    damaged[good_package.find(application.substr(0, 100)) + 50] ^= 1;
    std::string directory_moved = good_package;
    directory_moved.insert(directory_moved.size() - 22, "junk");
    expect_refusals({
        {"not a zip archive", "PK is not all it takes", "is damaged: it is not a zip archive"},
        {"cut short", good_package.substr(0, good_package.size() / 2), "is damaged: the archive is cut short"},
        {"a damaged entry", damaged, "is damaged: the entry 'app.bin' is damaged (its CRC-32 does not match)"},
        {"a central directory that does not end where the end record begins", directory_moved,
         "is damaged: its central directory is damaged"},
        {"the end record alone", good_package.substr(good_package.size() - 22), "is damaged: the archive is cut short"},
        {"an end record cut short after it", good_package + "PK\x05\x06 and less",
         "is damaged: the archive is cut short"},
        {"a central directory's offset marked as zip64 without a zip64 end record",
         good_package.substr(0, good_package.size() - 6) + std::string(4, '\xFF') + std::string(2, '\0'),
         "is damaged: it is a zip64 archive without its zip64 end record"},
    });
}

TEST(ZipArchive, ArchivesThatToolsReadDifferentlyAreRefused)
{
    const std::string init_packet = encode_init_packet(packet_for(application));
    const auto with = [&](const zip_entry& image_entry) {
        return make_zip({{"manifest.json", application_manifest}, image_entry, {"app.dat", init_packet}});
    };
    // The image, and a second entry of zeros that unpacks over it.
    const auto with_twice = [&](const std::string& second, const std::string& first = "app.bin") {
        return make_zip({{"manifest.json", application_manifest}, {first, application},
                         {second, std::string(application.size(), '\0')}, {"app.dat", init_packet}});
    };
    // A second package, of other firmware, in the comment of the first: read as the
    // first by tools that want a comment reaching the end, as the second by those
    // that take the last end record.
    const std::string other_package = application_package(packet_for(test_bytes(20000, 5)), test_bytes(20000, 5));
    std::string zip64_miscounted = make_zip64({{"manifest.json", application_manifest}, {"app.bin", application},
                                               {"app.dat", init_packet}});
    zip64_miscounted[zip64_miscounted.size() - 14] = 2; // entries on this disk
    zip64_miscounted[zip64_miscounted.size() - 12] = 2; // entries in all
    std::string miscounted = good_package;
    miscounted[miscounted.size() - 14] = 2;
    miscounted[miscounted.size() - 12] = 2;
    const std::string two_end_records = "has more than one end record that could be the archive's" + ambiguous;
    expect_refusals({
        {"a second package in the comment", with_comment(good_package, other_package, other_package.size()),
         two_end_records},
        {"a second package in the comment, and more",
         with_comment(good_package, other_package + "more", other_package.size() + 4), two_end_records},
        {"an empty archive's end record in the comment",
         with_comment(good_package, "PK\x05\x06" + std::string(18, '\0'), 22), two_end_records},
        {"a second package after the end record", good_package + other_package, two_end_records},
        {"a zip64 end record of another count than the end record's", zip64_miscounted,
         "has an end record and a zip64 end record that disagree" + ambiguous},
        {"a central directory of more entries than the end record counts", miscounted,
         "has a central directory of other than the 2 entries its end record counts" + ambiguous},
        {"one name twice",
         make_zip({{"manifest.json", application_manifest}, {"app.bin", application}, {"app.bin", test_bytes(20000, 9)},
                   {"app.dat", init_packet}}),
         "has two entries named 'app.bin'" + ambiguous},
        {"names that differ in letter case only",
         make_zip({{"manifest.json", application_manifest}, {"App.bin", application}, {"app.bin", application},
                   {"app.dat", init_packet}}),
         "has entries named 'App.bin' and 'app.bin', one file where letter case does not count" + ambiguous},
        {"an absolute name", with({"/app.bin", application}),
         "has an entry named '/app.bin', which is no relative path" + ambiguous},
        {"a name with a drive", with({"C:app.bin", application}),
         "has an entry named 'C:app.bin', which is no relative path" + ambiguous},
        {"a name leading out", with({"sub/../../app.bin", application}),
         "has an entry named 'sub/../../app.bin', which leads out of the folder it is unpacked to" + ambiguous},
        {"a name leading out the Windows way", with({"..\\app.bin", application}),
         "has an entry named '..\\app.bin', which leads out of the folder it is unpacked to" + ambiguous},
        {"a NUL in a name", with({std::string("app.bin\0.txt", 12), application}),
         "has an entry named 'app.bin?.txt' with a NUL character in its name" + ambiguous},
        {"a local header of another name", with({"app.bin", application, false, std::string("app.bim")}),
         "has an entry 'app.bin' whose local header gives another name than the central directory" + ambiguous},
        {"a local header of another CRC-32", with({"app.bin", application, false, {}, 0x12345678u}),
         "has an entry 'app.bin' whose local header gives another CRC-32 than the central directory" + ambiguous},
        {"a local header of another size", with({"app.bin", application, true, {}, {}, 19999u}),
         "has an entry 'app.bin' whose local header gives another size than the central directory" + ambiguous},
        {"a data descriptor of another CRC-32", with({"app.bin", application, true, {}, 0x12345678u, {}, true}),
         "has an entry 'app.bin' whose local header gives another CRC-32 than the central directory" + ambiguous},
        {"a name and the same with ./ before it", with_twice("./app.bin"),
         "has entries named 'app.bin' and './app.bin', which unpack to one file" + ambiguous},
        {"a name and the same with an empty segment", with_twice("dir//app.bin", "dir/app.bin"),
         "has entries named 'dir/app.bin' and 'dir//app.bin', which unpack to one file" + ambiguous},
        {"a name and the same with a dot after it", with_twice("app.bin."),
         "has entries named 'app.bin' and 'app.bin.', which unpack to one file" + ambiguous},
        {"a name and the same with a blank after it", with_twice("app.bin "),
         "has entries named 'app.bin' and 'app.bin ', which unpack to one file" + ambiguous},
        {"a name and the same the Windows way", with_twice("Dir\\.\\APP.bin.", "dir/app.bin"),
         "has entries named 'dir/app.bin' and 'Dir\\.\\APP.bin.', which unpack to one file" + ambiguous},
        {"names that Windows writes alike", with_twice("app_bin", "app:bin"),
         "has entries named 'app:bin' and 'app_bin', which unpack to one file" + ambiguous},
    });
}

} // namespace
