// The progress of the image: drawn over itself on a terminal, not at all elsewhere.

#include "dfu/progress_bar.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::string drawn(bool on_terminal)
{
    std::istringstream in;
    std::ostringstream out;
    const console terminal{in, out, on_terminal};
    progress_bar bar{terminal, "Application"};
    for (const std::size_t done : {0u, 1u, 4096u, 4097u, 8192u})
        draw_progress(bar, done, 8192);
    end_progress(bar);
    return out.str();
}

TEST(ProgressBar, GrowsInPlaceOnATerminalAndStaysAwayFromPipes)
{
    EXPECT_EQ(drawn(true), "\r  Application [------------------------------------]    0%"
                           "\r  Application [##################------------------]   50%"
                           "\r  Application [####################################]  100%\n")
        << "redrawn only when the percentage changes, the line ended at the end";
    EXPECT_EQ(drawn(false), "");
}

} // namespace
