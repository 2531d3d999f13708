/*
 * Checks the JSON text builders by reading their output back with nlohmann::json: json_string must
 * give valid JSON for any input bytes, and json_object and json_array join already-encoded values
 * in the order given.
 */
#include "dfu/json_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Whatever a name from the system holds, the text is JSON that a script reads back.
TEST(JsonText, StringsReadBackAsTheirPrintableText)
{
    // Each case pairs raw input with what a parser must read back: control bytes and a cut UTF-8
    // sequence become '?', while whole UTF-8 characters are kept.
    const struct {
        std::string text;
        std::string read_back;
    } cases[] = {
        {"/dev/ttyACM0", "/dev/ttyACM0"},
        {"say \"hi\" \\ there", "say \"hi\" \\ there"},
        {"line\nbreak\ttab\x1b[2J", "line?break?tab?[2J"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"cut \xc3", "cut ?"},
        {"", ""},
    };
    for (const auto& [text, read_back] : cases)
        EXPECT_EQ(nlohmann::json::parse(json_string(text)), read_back) << json_string(text);
}

TEST(JsonText, ObjectsAndArraysKeepTheirOrder)
{
    // Values are taken as JSON text as they stand, so "42" and "1" come out as numbers and only
    // json_string output is quoted.
    const std::string object = json_object({{"port", json_string("COM7")}, {"serial_number", json_null},
                                            {"size", "42"}, {"list", json_array({"1", json_string("b")})}});
    // Compact output, with keys in the order given rather than sorted.
    EXPECT_EQ(object, R"({"port":"COM7","serial_number":null,"size":42,"list":[1,"b"]})");
    EXPECT_EQ(json_object({}), "{}");
    EXPECT_EQ(json_array({}), "[]");
    EXPECT_NO_THROW(nlohmann::json::parse(object));
}

} // namespace
