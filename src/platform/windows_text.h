#pragma once

#include <string>
#include <string_view>

// Conversions between the program's UTF-8 text and the UTF-16 of the Windows API,
// and the system's own words for an error code. Windows only.

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// FormatMessageW's text for a GetLastError() code, in UTF-8, without the line break.
std::string system_message(unsigned long error);
