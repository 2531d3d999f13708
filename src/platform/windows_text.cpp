/*
 * Converts between UTF-8 and UTF-16 with the Win32 code-page calls, and turns a system error code
 * into a UTF-8 message.
 */
#include "windows_text.h"

#include <windows.h>

#include <memory>

std::wstring widen(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    // The first call, without a buffer, returns the length needed, and the second fills a string
    // of exactly that length; empty input returns early instead.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string narrow(std::wstring_view utf16)
{
    if (utf16.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), utf8.data(), size, nullptr,
                        nullptr);
    return utf8;
}

std::string system_message(unsigned long error)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // Frees FormatMessageW's buffer on every return; when the call fails, text stays null and
    // length is 0.
    const std::unique_ptr<wchar_t, decltype(&LocalFree)> owner(text, &LocalFree);
    std::wstring_view message(text, length);
    // Strips the trailing line break; a code with no system text yields "system error 1234" for
    // 1234.
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
        message.remove_suffix(1);
    if (message.empty())
        return "system error " + std::to_string(error);
    return narrow(message);
}
