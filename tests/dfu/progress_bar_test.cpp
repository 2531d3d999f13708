// The progress of the image: drawn over itself on a terminal, as wide as the
// terminal lets it be, and not at all elsewhere.

#include "dfu/progress_bar.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

// What is drawn for `label` at each of `steps` (bytes done of 8192), then the end
// of the bar, on a console of `columns` (0: the system does not say).
std::string drawn(bool on_terminal, const std::string& label = "Application", int columns = 0,
                  const std::vector<std::size_t>& steps = {0, 1, 4096, 4097, 8192})
{
    std::istringstream in;
    std::ostringstream out;
    const console terminal{in, out, on_terminal, [columns] { return columns; }};
    progress_bar bar{terminal, label};
    for (const std::size_t done : steps)
        draw_progress(bar, done, 8192);
    end_progress(bar);
    return out.str();
}

TEST(ProgressBar, GrowsInPlaceOnATerminalAndStaysAwayFromPipes)
{
    EXPECT_EQ(drawn(true), "\r  Application [------------------------------------]    0%\x1b[K"
                           "\r  Application [##################------------------]   50%\x1b[K"
                           "\r  Application [####################################]  100%\x1b[K\n")
        << "redrawn only when the percentage changes, the line ended at the end";
    EXPECT_EQ(drawn(false), "");
}

// The line leaves the terminal's last column free: Windows' console moves on to
// the next line once a line fills it. Each drawing clears the rest of its line,
// where a wider window left a wider bar.
TEST(ProgressBar, FitsTheTerminalShrinkingTheBarThenTheLabel)
{
    struct width_case {
        const char* title;
        std::string label;
        int columns;
        std::string last_drawn; // at 100%
    };
    const std::string sd_bl = "SoftDevice+bootloader";
    const width_case cases[] = {
        {"the width unknown", sd_bl, 0, "  SoftDevice+bootloader [####################################]  100%"},
        {"room for all", sd_bl, 80, "  SoftDevice+bootloader [####################################]  100%"},
        {"just room for all", sd_bl, 69, "  SoftDevice+bootloader [####################################]  100%"},
        {"a column short: the bar shrinks", sd_bl, 68, "  SoftDevice+bootloader [###################################]  100%"},
        {"the bar shrunk to its least", sd_bl, 43, "  SoftDevice+bootloader [##########]  100%"},
        {"then the label", sd_bl, 42, "  SoftDevice+bootloade [##########]  100%"},
        {"a padded label loses its padding first", "Application          ", 40,
         "  Application        [##########]  100%"},
        {"the label at its least", sd_bl, 32, "  SoftDevice [##########]  100%"},
        {"a label shorter than the least", "SD", 24, "  SD [##########]  100%"},
    };
    for (const width_case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string text = drawn(true, c.label, c.columns);
        const std::size_t last = text.rfind('\r');
        ASSERT_NE(last, std::string::npos) << text;
        EXPECT_EQ(text.substr(last + 1), c.last_drawn + "\x1b[K\n");
        if (c.columns > 0) {
            EXPECT_LT(c.last_drawn.size(), static_cast<std::size_t>(c.columns));
        }
    }
}

// Too narrow for the least of a bar and its label: a line at each tenth, which a
// narrow terminal may wrap without leaving rows behind, and no bar line to end.
TEST(ProgressBar, PlainLinesAtEachTenthOnATerminalTooNarrowForTheBar)
{
    std::vector<std::size_t> steps;
    for (std::size_t done = 0; done <= 8192; done += 256)
        steps.push_back(done);
    EXPECT_EQ(drawn(true, "SoftDevice+bootloader", 31, steps),
              "  SoftDevice+bootloader 0%\n"
              "  SoftDevice+bootloader 10%\n"
              "  SoftDevice+bootloader 20%\n"
              "  SoftDevice+bootloader 30%\n"
              "  SoftDevice+bootloader 40%\n"
              "  SoftDevice+bootloader 50%\n"
              "  SoftDevice+bootloader 60%\n"
              "  SoftDevice+bootloader 70%\n"
              "  SoftDevice+bootloader 80%\n"
              "  SoftDevice+bootloader 90%\n"
              "  SoftDevice+bootloader 100%\n");
    EXPECT_EQ(drawn(true, "Application          ", 20, {0, 4096}), "  Application 0%\n  Application 50%\n")
        << "a transfer cut short ends with its last line, the label without its padding";
}

// The window resized during the transfer: each drawing fits the width of its moment.
TEST(ProgressBar, FollowsTheTerminalAsItIsResized)
{
    std::istringstream in;
    std::ostringstream out;
    std::vector<int> widths = {80, 30, 30, 80};
    std::size_t asked = 0;
    const console terminal{in, out, true, [&] { return widths[std::min(asked++, widths.size() - 1)]; }};
    progress_bar bar{terminal, "Application"};
    for (const std::size_t done : {0u, 2048u, 4096u, 8192u})
        draw_progress(bar, done, 8192);
    end_progress(bar);
    EXPECT_EQ(out.str(), "\r  Application [------------------------------------]    0%\x1b[K"
                         "\n  Application 20%\n"
                         "  Application 50%\n"
                         "\r  Application [####################################]  100%\x1b[K\n");
}

} // namespace
