#include "package/package_generation.h"

#include "package/dfu_package.h"
#include "shared/failure.h"
#include "support/test_bytes.h"

#include <gtest/gtest.h>

namespace {

// What CPython 3.11 gives as list(set(ids)), which nrfutil writes as sd_req:
// collisions, probes and the table grown past 60 % full.
TEST(PythonSetOrder, IsCPythonsOrder)
{
    struct order_case {
        std::vector<std::uint32_t> ids;
        std::vector<std::uint32_t> python;
    };
    for (const order_case& c : {
             order_case{{0x100, 0xCA, 0xB6}, {0x100, 0xCA, 0xB6}},
             order_case{{0x00, 0xCA, 0x100, 0x101}, {0x00, 0x100, 0xCA, 0x101}},
             order_case{{1, 9, 17, 25, 33, 41}, {1, 0x21, 9, 0x29, 0x11, 0x19}},
             order_case{{0xFFFE, 0x8C, 0x91, 0x95, 0x98, 0x99, 0x9E, 0x9F, 0x9D, 0xA5, 0xA8, 0xAF},
                        {0xA5, 0xA8, 0x8C, 0xAF, 0x91, 0x95, 0x98, 0x99, 0x9E, 0x9D, 0xFFFE, 0x9F}},
             order_case{{7, 7, 15, 7}, {15, 7}},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.ids));
        EXPECT_EQ(python_set_order(c.ids), c.python);
    }
}

TEST(GeneratePackage, SameRequestSameBytesAndTheReaderTakesThem)
{
    package_request request;
    request.application = image_file{"dir/app.bin", test_bytes(5001, 1)};
    request.hw_version = 52;
    request.application_version = 7;
    request.sd_req = {0xCA};
    request.key = generate_signing_key();
    const std::string zip = generate_package(request, "app.zip");
    EXPECT_EQ(generate_package(request, "app.zip"), zip);

    const dfu_package package = read_dfu_package_bytes(zip, "app.zip");
    ASSERT_EQ(package.images.size(), 1u);
    EXPECT_EQ(package.images[0].bin_file, "app.bin");
    EXPECT_EQ(package.images[0].dat_file, "app.dat");
    EXPECT_EQ(package.images[0].firmware, test_bytes(5001, 1) + "\xFF\xFF\xFF");
    EXPECT_TRUE(package.images[0].init.is_signed);
    EXPECT_EQ(package.images[0].init.fw_version, 7u);
    EXPECT_EQ(package.images[0].init.sd_req, std::vector<std::uint32_t>{0xCA});

    EXPECT_THROW(generate_package(package_request{}, "none.zip"), failure);
}

} // namespace
