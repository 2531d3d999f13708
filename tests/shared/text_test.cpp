/*
 * Tests the text helpers on single examples and tables of cases. printable_text replaces each
 * control or invalid UTF-8 byte with '?'; trim strips blanks at both ends; lowercase changes ASCII
 * letters only; ends_with_in_any_case compares endings; parse_four_hex_digits reads USB ids;
 * whole_utf8_prefix finds where a piece of text may safely be cut.
 */
#include "shared/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A title, an input and the expected output, shared by the table-driven tests below.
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
    // Ä is two non-ASCII bytes, so it is left as it is.
    EXPECT_EQ(lowercase("GERÄT [1]"), "gerÄt [1]");
}

TEST(EndsWithInAnyCase, ComparesTheEndInAnyLetterCase)
{
    EXPECT_TRUE(ends_with_in_any_case("fw_app_1.0.zip", ".zip"));
    EXPECT_TRUE(ends_with_in_any_case("FW_APP_1.0.ZiP", ".zip"));
    EXPECT_TRUE(ends_with_in_any_case(".zip", ".ZIP"));
    // A text shorter than the suffix never matches.
    EXPECT_FALSE(ends_with_in_any_case("zip", ".zip"));
    EXPECT_FALSE(ends_with_in_any_case("fw_app_1.0.zip.txt", ".zip"));
    EXPECT_FALSE(ends_with_in_any_case("fw_app_1.0_zip", ".zip"));
}

// USB ids as sysfs ("521f") and Windows' device IDs ("PID_521F") spell them.
TEST(ParseFourHexDigits, TakesExactlyFourHexDigitsInEitherCase)
{
    struct hex_case {
        const char* digits;
        std::optional<std::uint16_t> number;
    };
    // Exactly four digits are accepted, with no sign, blank or 0x prefix, and either letter case.
    const hex_case cases[] = {
        {"1915", 0x1915}, {"521f", 0x521F}, {"521F", 0x521F}, {"0000", 0x0000}, {"ffff", 0xFFFF},
        {"521", std::nullopt}, {"0521f", std::nullopt}, {"", std::nullopt}, {"52 f", std::nullopt},
        {"521g", std::nullopt}, {"+521", std::nullopt}, {"0x52", std::nullopt}, {"19/5", std::nullopt},
    };
    for (const hex_case& c : cases) {
        SCOPED_TRACE(c.digits);
        EXPECT_EQ(parse_four_hex_digits(c.digits), c.number);
    }
}

// What a console may convert of text written in pieces: it stops before a UTF-8
// sequence that the next piece completes, and nowhere else.
TEST(WholeUtf8Prefix, EndsBeforeASequenceCutShortOnly)
{
    // whole_utf8_prefix returns the number of bytes before a trailing sequence that the next piece
    // could complete. For example, "x\xF0\x9F\x98" gives 1, while invalid bytes count as whole
    // because nothing can complete them.
    const struct {
        const char* title;
        std::string text;
        std::size_t whole;
    } cases[] = {
        {"ASCII", "abc", 3},
        {"empty", "", 0},
        {"two bytes whole", "G\xC3\xA4", 3},
        {"two bytes, one to come", "G\xC3", 1},
        {"three bytes, two to come", "ab\xE2", 2},
        {"three bytes, one to come", "ab\xE2\x82", 2},
        {"four bytes whole", "x\xF0\x9F\x98\x80", 5},
        {"four bytes, one to come", "x\xF0\x9F\x98", 1},
        {"a lone continuation byte, which nothing completes", "a\x80", 2},
        {"a byte that starts no sequence", "a\xFF", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(whole_utf8_prefix(c.text), c.whole);
    }
}

} // namespace
