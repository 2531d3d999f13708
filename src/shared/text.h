#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Text helpers that know nothing of the platform.

// `text` without the blanks (space, tab, line breaks, vertical tab, form feed) at its ends.
std::string_view trim(std::string_view text);

// `text` with its ASCII capitals made small; other bytes stay as they are.
std::string lowercase(std::string_view text);

// The number that `digits` spells in exactly four hexadecimal digits, in either
// case (a USB vendor or product id: "1915", "521f"); nothing for anything else.
std::optional<std::uint16_t> parse_four_hex_digits(std::string_view digits);

// Whether `text` ends with `suffix`, ASCII letters compared in any case.
bool ends_with_in_any_case(std::string_view text, std::string_view suffix);

// The length of the longest start of `text` that does not end inside a UTF-8
// sequence that more bytes would complete: what may be converted of text written
// in pieces before the next piece comes.
std::size_t whole_utf8_prefix(std::string_view text);

// `text` as it may go to a terminal: every C0 control character, DEL, C1 control
// character and byte that is not part of valid UTF-8 becomes "?", so that text
// from outside (a port's description, a file name) cannot move the cursor,
// retitle the window or start a line that looks like the program's own.
std::string printable_text(std::string_view text);

// `text` made printable as by printable_text, between single quotes: how a name
// from outside (a file in an archive, say) appears in a message.
std::string quoted_name(std::string_view text);

// The value of the hex digit `c` (either case), or -1 when it is none.
int hex_digit_value(char c);
