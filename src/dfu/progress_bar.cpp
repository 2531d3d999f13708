#include "dfu/progress_bar.h"

#include <ostream>
#include <string>

namespace {

constexpr int bar_width = 36;

} // namespace

void draw_progress(progress_bar& bar, std::size_t done, std::size_t total)
{
    if (!bar.terminal.out_is_terminal)
        return;
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    if (percent == bar.drawn_percent)
        return;
    bar.drawn_percent = percent;
    const int filled = percent * bar_width / 100;
    const std::string percent_text = std::to_string(percent) + "%";
    bar.terminal.out << "\r  [" << std::string(static_cast<std::size_t>(filled), '#')
                     << std::string(static_cast<std::size_t>(bar_width - filled), '-') << "]  "
                     << std::string(4 - percent_text.size(), ' ') << percent_text << std::flush;
}

void end_progress(progress_bar& bar)
{
    if (bar.drawn_percent >= 0)
        bar.terminal.out << '\n';
    bar.drawn_percent = -1;
}
