#pragma once

#include <streambuf>
#include <string>

// The buffer behind the console's `out`: it collects what the program writes until
// the stream is flushed, when the console's sync() hands `pending_` to the system.
// The same on every system; only the handing over differs.
class collected_output : public std::streambuf {
protected:
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            pending_ += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        pending_.append(text, static_cast<std::size_t>(count));
        return count;
    }

    std::string pending_;
};
