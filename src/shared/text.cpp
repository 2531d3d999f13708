#include "shared/text.h"

#include <algorithm>

namespace {

char ascii_lowercase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// How many bytes the UTF-8 sequence that `lead` begins has, or 0 when no
// well-formed sequence begins with it (a continuation byte, an overlong two-byte
// lead, or one beyond U+10FFFF).
std::size_t announced_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The length of the well-formed UTF-8 sequence at the start of `text` (no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when there is none.
std::size_t sequence_length(std::string_view text)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    const std::size_t length = announced_length(lead);
    if (length <= 1)
        return length;
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    if (lead == 0xE0)
        second_min = 0xA0; // overlong below
    if (lead == 0xED)
        second_max = 0x9F; // surrogates above
    if (lead == 0xF0)
        second_min = 0x90; // overlong below
    if (lead == 0xF4)
        second_max = 0x8F; // beyond U+10FFFF above
    if (text.size() < length || byte(1) < second_min || byte(1) > second_max)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_continuation(byte(i)))
            return 0;
    }
    return length;
}

bool is_control_character(std::string_view sequence)
{
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1)
        return lead < 0x20 || lead == 0x7F;
    // U+0080..U+009F, the C1 controls, are C2 80..C2 9F.
    return lead == 0xC2 && static_cast<unsigned char>(sequence[1]) <= 0x9F;
}

} // namespace

std::string_view trim(std::string_view text)
{
    constexpr std::string_view blanks = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string lowercase(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), ascii_lowercase);
    return result;
}

std::optional<std::uint16_t> parse_four_hex_digits(std::string_view digits)
{
    if (digits.size() != 4)
        return std::nullopt;
    std::uint16_t number = 0;
    for (const char c : digits) {
        const int value = hex_digit_value(c);
        if (value < 0)
            return std::nullopt;
        number = static_cast<std::uint16_t>(number * 16 + value);
    }
    return number;
}

bool ends_with_in_any_case(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    return lowercase(text.substr(text.size() - suffix.size())) == lowercase(suffix);
}

std::size_t whole_utf8_prefix(std::string_view text)
{
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if (is_continuation(byte))
            continue; // look further back for the lead
        return announced_length(byte) > back ? text.size() - back : text.size();
    }
    return text.size();
}

std::string printable_text(std::string_view text)
{
    std::string printable;
    printable.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = sequence_length(text);
        const std::string_view sequence = text.substr(0, std::max<std::size_t>(length, 1));
        if (length == 0 || is_control_character(sequence))
            printable += '?';
        else
            printable += sequence;
        text.remove_prefix(sequence.size());
    }
    return printable;
}

std::string quoted_name(std::string_view text)
{
    return "'" + printable_text(text) + "'";
}

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
