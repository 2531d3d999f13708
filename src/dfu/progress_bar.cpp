#include "dfu/progress_bar.h"

#include <ostream>
#include <string>

namespace {

constexpr int bar_width = 36;

// Once the transfer has begun, its outcome decides the run, not whether the
// console could show it.
template <typename Show>
void show_regardless(Show show)
{
    try {
        show();
    } catch (const output_failure&) {
    }
}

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
    show_regardless([&] {
        bar.terminal.out << "\r  " << bar.label << " [" << std::string(static_cast<std::size_t>(filled), '#')
                         << std::string(static_cast<std::size_t>(bar_width - filled), '-') << "]  "
                         << std::string(4 - percent_text.size(), ' ') << percent_text << std::flush;
    });
}

void end_progress(progress_bar& bar)
{
    if (bar.drawn_percent >= 0)
        show_regardless([&] { bar.terminal.out << '\n'; });
    bar.drawn_percent = -1;
}

void show_outcome(const console& terminal, const std::string& line)
{
    show_regardless([&] { terminal.out << line << std::endl; });
}
