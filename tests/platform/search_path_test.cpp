// Where the DFU tool is looked for along PATH: never in the working directory.

#include "platform/search_path.h"

#include <gtest/gtest.h>

namespace {

// Each case gives a PATH value and the exact list expected: relative, empty and "." entries are
// dropped, and the rest keep PATH's order with the tool name joined on.
TEST(SearchPath, AbsoluteDirectoriesAloneInTheirOrder)
{
    struct path_case {
        std::string value;
        // The style decides the separator (':' or ';') and what counts as absolute: under windows,
        // "/also" and "\rooted..." are refused too.
        path_style style;
        std::vector<std::string> candidates;
    };
    for (const path_case& c : {
             // A trailing slash is not doubled: "/usr/bin/" gives "/usr/bin/nrfutil".
             path_case{"/usr/local/bin:/usr/bin/", path_style::posix, {"/usr/local/bin/nrfutil", "/usr/bin/nrfutil"}},
             path_case{":.:bin::/opt/tool bin:", path_style::posix, {"/opt/tool bin/nrfutil"}},
             path_case{"", path_style::posix, {}},
             path_case{R"(C:\Windows;"C:\Program Files\Python\Scripts";;.;tools;\\server\share\bin\;D:/x/)",
                       path_style::windows,
                       {R"(C:\Windows\nrfutil)", R"(C:\Program Files\Python\Scripts\nrfutil)",
                        R"(\\server\share\bin\nrfutil)", R"(D:/x/nrfutil)"}},
             path_case{R"(C:relative;\rooted-on-the-current-drive;/also)", path_style::windows, {}},
         }) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(candidates_on_search_path(c.value, "nrfutil", c.style), c.candidates);
    }
}

} // namespace
