/*
 * Checks that join_windows_command_line joins arguments into a single Windows command line. It
 * quotes an element only when it is empty or holds a blank, tab, newline or vertical tab, and it
 * escapes quotes and the backslashes that precede them.
 */
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

namespace {

// The exact lines; that Windows' parser splits them back into the elements is
// checked under Wine (tests/wine).
TEST(WindowsCommandLine, QuotesOnlyWhatMustBeQuoted)
{
    struct example {
        const char* title;
        std::vector<std::string> arguments;
        std::string line;
    };
    // Worked case: the argument a\"b becomes "a\\\"b" on the line, because the backslash before a
    // quote is doubled and the quote itself is escaped. Inside a quoted element, a trailing
    // backslash is doubled so that it cannot escape the closing quote.
    const example examples[] = {
        {"plain elements", {"C:\\tools\\nrfutil.exe", "dfu", "-p", "COM7"}, "C:\\tools\\nrfutil.exe dfu -p COM7"},
        {"blank in a path", {"C:\\Program Files\\nrfutil.exe", "-pkg", "C:\\Users\\Jürgen Müller\\fw.zip"},
         "\"C:\\Program Files\\nrfutil.exe\" -pkg \"C:\\Users\\Jürgen Müller\\fw.zip\""},
        {"empty element", {"a", "", "b"}, "a \"\" b"},
        {"tab, newline, vertical tab", {"a\tb", "a\nb", "a\vb"}, "\"a\tb\" \"a\nb\" \"a\vb\""},
        {"quotes escaped", {"say \"hi\""}, "\"say \\\"hi\\\"\""},
        {"backslashes before a quote doubled", {"a\\\"b"}, "\"a\\\\\\\"b\""},
        {"trailing backslash of a quoted directory doubled", {"C:\\my dir\\"}, "\"C:\\my dir\\\\\""},
        {"backslashes elsewhere as they are", {"C:\\dir\\", "a\\\\b c"}, "C:\\dir\\ \"a\\\\b c\""},
        {"shell characters need no quotes", {"%PATH%", "^&|<>"}, "%PATH% ^&|<>"},
    };
    // The title is streamed into the failure message so a failing row can be told apart.
    for (const example& e : examples)
        EXPECT_EQ(join_windows_command_line(e.arguments), e.line) << e.title;
}

} // namespace
