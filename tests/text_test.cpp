/*
 * Table-driven tests for the text helpers. Each case carries a title that SCOPED_TRACE attaches to
 * any failure, so one loop reports which case broke.
 */
#include "shared/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct text_case {
    const char* title;
    std::string text;
    std::string expected;
};

TEST(PrintableText, KeepsValidTextAndReplacesEveryControlAndInvalidByte)
{
    const text_case cases[] = {
        {"plain ASCII", "nRF52 SDFU USB", "nRF52 SDFU USB"},
        {"two-byte UTF-8", "Serielles USB-Gerät", "Serielles USB-Gerät"},
        {"three- and four-byte UTF-8", "€ 😀", "€ 😀"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"U+00A0, right after the C1 controls", "\xC2\xA0", "\xC2\xA0"},
        {"empty", "", ""},
        {"line breaks and tab", "a\nb\r\tc", "a?b??c"},
        {"NUL", std::string("a\0b", 3), "a?b"},
        {"terminal title and clear screen", "\x1B]0;title\x07\x1B[2J", "?]0;title??[2J"},
        {"DEL", "a\x7F", "a?"},
        {"C1 controls (CSI, NEL)", "\xC2\x9B" "2J\xC2\x85", "?2J?"},
        {"lone continuation byte", "a\x80z", "a?z"},
        {"Latin-1, not UTF-8", "Ger\xE4t", "Ger?t"},
        {"sequence cut short", "\xE2\x82", "??"},
        {"sequence cut short before ASCII", "\xE2\x82z", "??z"},
        {"overlong slash", "\xC0\xAF", "??"},
        {"overlong three bytes", "\xE0\x80\xAF", "???"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"bytes never in UTF-8", "\xFE\xFF", "??"},
        {"a fake line of the program", "fw_app_1\n[Error while flashing procedure] x",
         "fw_app_1?[Error while flashing procedure] x"},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(printable_text(c.text), c.expected);
    }
}

TEST(Trim, RemovesBlanksAtBothEndsOnly)
{
    // All six ASCII whitespace characters count as blanks, and blanks inside the text, as in "y
    // n", stay.
    const text_case cases[] = {
        {"nothing to trim", "y", "y"},
        {"blanks of every kind", " \t\r\n\v\fy n \r\n", "y n"},
        {"blanks only", " \t\r\n", ""},
        {"empty", "", ""},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(trim(c.text), c.expected);
    }
}

TEST(Lowercase, ChangesAsciiCapitalsOnly)
{
    EXPECT_EQ(lowercase("NRF52 SDFU USB"), "nrf52 sdfu usb");
    // Only A to Z change; the two UTF-8 bytes of Ä pass through untouched.
    EXPECT_EQ(lowercase("GERÄT [1]"), "gerÄt [1]");
}

TEST(EndsWithInAnyCase, ComparesTheEndInAnyLetterCase)
{
    EXPECT_TRUE(ends_with_in_any_case("fw_app_1.0.zip", ".zip"));
    EXPECT_TRUE(ends_with_in_any_case("FW_APP_1.0.ZiP", ".zip"));
    EXPECT_TRUE(ends_with_in_any_case(".zip", ".ZIP"));
    // A text shorter than the suffix never matches, and the suffix, dot included, must sit at the
    // very end.
    EXPECT_FALSE(ends_with_in_any_case("zip", ".zip"));
    EXPECT_FALSE(ends_with_in_any_case("fw_app_1.0.zip.txt", ".zip"));
    EXPECT_FALSE(ends_with_in_any_case("fw_app_1.0_zip", ".zip"));
}

} // namespace
