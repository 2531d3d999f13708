#include "console.h"

#include "collected_output.h"
#include "windows_text.h"

#include "shared/text.h"

#include <windows.h>

#include <iostream>
#include <streambuf>

namespace {

// A process started without a standard handle, or with one that is not valid in
// it (a parent's handle value that was never inherited), may find that value given
// to a port or file it opens later, and write its text there through the standard
// handle. The null device takes the place; where it cannot be opened, no handle at
// all, which names nothing.
void open_missing_standard_streams()
{
    for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = GetStdHandle(stream);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE
            && (GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR))
            continue;
        const HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               nullptr, OPEN_EXISTING, 0, nullptr);
        SetStdHandle(stream, null_device == INVALID_HANDLE_VALUE ? nullptr : null_device);
    }
}

// Standard output for the program's UTF-8 text. The C runtime would pass the bytes
// through the console's code page, which garbles "Serielles USB-Gerät" whatever it
// is set to; a console gets the text as UTF-16, a pipe or file the bytes unchanged.
class console_output : public collected_output {
public:
    explicit console_output(HANDLE handle) : handle_(handle)
    {
        DWORD mode = 0;
        is_console_ = GetConsoleMode(handle, &mode) != 0;
    }

protected:
    int sync() override
    {
        if (!(is_console_ ? write_to_console() : write_bytes()))
            throw output_failure("cannot write to standard output: " + system_message(GetLastError()));
        return 0;
    }

private:
    bool write_to_console()
    {
        // A character split between two writes is converted once it is whole.
        const std::size_t whole = whole_utf8_prefix(pending_);
        const std::wstring text = widen(std::string_view(pending_).substr(0, whole));
        pending_.erase(0, whole);
        for (std::size_t at = 0; at < text.size();) {
            DWORD written = 0;
            if (!WriteConsoleW(handle_, text.data() + at, static_cast<DWORD>(text.size() - at), &written, nullptr))
                return false;
            at += written;
        }
        return true;
    }

    bool write_bytes()
    {
        std::string_view bytes = pending_;
        while (!bytes.empty()) {
            DWORD written = 0;
            if (!WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0)
                break;
            bytes.remove_prefix(written);
        }
        const bool complete = bytes.empty();
        pending_.clear();
        return complete;
    }

    HANDLE handle_;
    bool is_console_ = false;
};

// Standard input as the C runtime reads it; sync() also drops what was typed into
// the console window and not read yet.
class console_input : public std::streambuf {
public:
    explicit console_input(std::streambuf* runtime_input) : runtime_input_(runtime_input) {}

protected:
    int_type underflow() override { return runtime_input_->sgetc(); }
    int_type uflow() override { return runtime_input_->sbumpc(); }

    // Only a console: piped replies were all given on purpose.
    int sync() override
    {
        const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        DWORD mode = 0;
        if (GetConsoleMode(input, &mode))
            FlushConsoleInputBuffer(input);
        return 0;
    }

private:
    std::streambuf* runtime_input_;
};

} // namespace

console open_console()
{
    open_missing_standard_streams();
    // Statics: the console hands out references that must outlive it.
    static console_output output(GetStdHandle(STD_OUTPUT_HANDLE));
    static console_input input(std::cin.rdbuf());
    static std::ostream out(&output);
    static std::istream in(&input);
    // Without it the stream would swallow the output_failure and only set badbit.
    out.exceptions(std::ios::badbit);
    DWORD mode = 0;
    const bool on_console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    std::function<int()> columns;
    if (on_console) {
        // The window's width, not the buffer's: a line wider than the window is cut
        // off from view where the buffer is wider.
        columns = [] {
            CONSOLE_SCREEN_BUFFER_INFO info{};
            if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
                return 0;
            return info.srWindow.Right - info.srWindow.Left + 1;
        };
    }
    return {in, out, on_console, columns};
}
