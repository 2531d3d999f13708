#include "dfu/progress_bar.h"

#include "platform/terminal_cursor.h"

#include <algorithm>
#include <ios>
#include <optional>
#include <ostream>
#include <string>

namespace {

constexpr std::size_t full_bar_cells = 36;
// The least that still reads as a bar, and as the image's label; a terminal too
// narrow for both gets plain lines.
constexpr std::size_t least_bar_cells = 10;
constexpr std::size_t least_label_width = 10;
// The indent before the label, " [" and "]  " around the cells, and the percentage.
constexpr std::size_t frame_width = 2 + 2 + 3 + 4;

// How wide the label and the bar are drawn.
struct bar_layout {
    std::size_t label_width;
    std::size_t cells;
};

// The bar's layout on a terminal of `columns` (0: the system does not say): at full
// width where it fits, else the cells shrink, then the label; nothing where not even
// the least of both fits. The last column stays free: a console that moves the
// cursor on once a line fills it (Windows') would put each redraw on a new line.
std::optional<bar_layout> fit_bar(std::size_t label_width, int columns)
{
    if (columns <= 0)
        return bar_layout{label_width, full_bar_cells};
    const auto room = static_cast<std::size_t>(columns - 1);
    if (room >= frame_width + label_width + full_bar_cells)
        return bar_layout{label_width, full_bar_cells};
    if (room >= frame_width + label_width + least_bar_cells)
        return bar_layout{label_width, room - frame_width - label_width};
    if (room >= frame_width + std::min(label_width, least_label_width) + least_bar_cells)
        return bar_layout{room - frame_width - least_bar_cells, least_bar_cells};
    return std::nullopt;
}

void draw_bar(progress_bar& bar, const bar_layout& layout, int percent)
{
    std::string label = bar.label;
    label.resize(layout.label_width, ' ');
    const auto filled = static_cast<std::size_t>(percent) * layout.cells / 100;
    const std::string percent_text = std::to_string(percent) + "%";
    show_regardless([&] {
        bar.terminal.out << "\r  " << label << " [" << std::string(filled, '#') << std::string(layout.cells - filled, '-')
                         << "]  " << std::string(4 - percent_text.size(), ' ') << percent_text;
        // What a wider window let the bar be before is left in its place otherwise.
        clear_rest_of_line(bar.terminal);
        bar.terminal.out << std::flush;
    });
    bar.line_open = true;
}

// A line of its own at each tenth, for a terminal too narrow for the bar: a redrawn
// line that wraps would leave its wrapped rows behind. The label's padding, there to
// align bars, is left off.
void draw_plain_line(progress_bar& bar, int percent)
{
    if (bar.drawn_percent >= 0 && percent / 10 == bar.drawn_percent / 10)
        return;
    const std::string label = bar.label.substr(0, bar.label.find_last_not_of(' ') + 1);
    show_regardless([&] {
        if (bar.line_open)
            bar.terminal.out << '\n';
        bar.terminal.out << "  " << label << ' ' << percent / 10 * 10 << "%" << std::endl;
    });
    bar.line_open = false;
}

} // namespace

void draw_progress(progress_bar& bar, std::size_t done, std::size_t total)
{
    if (!bar.terminal.out_is_terminal)
        return;
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    if (percent == bar.drawn_percent)
        return;
    const int columns = bar.terminal.out_columns ? bar.terminal.out_columns() : 0;
    if (const auto layout = fit_bar(bar.label.size(), columns))
        draw_bar(bar, *layout, percent);
    else
        draw_plain_line(bar, percent);
    bar.drawn_percent = percent;
}

void end_progress(progress_bar& bar)
{
    if (bar.line_open)
        show_regardless([&] { bar.terminal.out << '\n'; });
    bar.line_open = false;
    bar.drawn_percent = -1;
}

void show_outcome(const console& terminal, const std::string& line)
{
    show_regardless([&] { terminal.out << line << std::endl; });
}

void show_regardless(const std::function<void()>& show)
{
    try {
        show();
    } catch (const output_failure&) {
    } catch (const std::ios_base::failure&) {
        // After a failed write the stream stays failed, and each later write on it
        // throws this instead.
    }
}
