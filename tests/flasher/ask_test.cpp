/*
 * Checks that ask, called twice on one console over a string stream, writes each prompt and
 * returns one line per call. It expects the line without its break, nothing once input is
 * exhausted, and only the first 4096 characters of a longer line, with the rest of that line
 * skipped so that the next call reads the following line.
 */
#include "flasher/ask.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

struct asked {
    std::optional<std::string> first;
    std::optional<std::string> second;
    std::string transcript;
};

asked ask_twice(const std::string& input)
{
    std::istringstream in(input);
    std::ostringstream out;
    const console terminal{in, out};
    asked result;
    result.first = ask(terminal, "1? ");
    result.second = ask(terminal, "2? ");
    result.transcript = out.str();
    return result;
}

TEST(Ask, ReadsOneLineAfterEachPrompt)
{
    struct reply_case {
        const char* title;
        std::string input;
        std::optional<std::string> first;
        std::optional<std::string> second;
    };
    // A line of exactly 4096 characters; the cases expect it to be kept whole, and any longer line
    // to be cut to it.
    const std::string kept(4096, 'y');
    const reply_case cases[] = {
        {"two lines", "y\n n \n", "y", " n "},
        {"an empty line", "\ny\n", "", "y"},
        {"last line without its break", "y", "y", std::nullopt},
        {"no input", "", std::nullopt, std::nullopt},
        {"a line of 4 KiB", kept + "\nn\n", kept, "n"},
        {"a longer line keeps its first 4 KiB and drops the rest", kept + std::string(100'000, 'x') + "\nn\n", kept,
         "n"},
        {"a longer line at the end of input", kept + "xyz", kept, std::nullopt},
    };
    for (const reply_case& c : cases) {
        SCOPED_TRACE(c.title);
        const asked result = ask_twice(c.input);
        EXPECT_EQ(result.first, c.first);
        EXPECT_EQ(result.second, c.second);
        // Both prompts are expected even when no input remains, so the transcript is the same in
        // every case.
        EXPECT_EQ(result.transcript, "1? 2? ");
    }
}

} // namespace
