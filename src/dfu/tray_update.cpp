#include "dfu/tray_update.h"

#include "dfu/dongle_update.h"
#include "dfu/json_text.h"
#include "dfu/progress_bar.h"
#include "dfu/update_events.h"
#include "package/image_kinds.h"
#include "platform/parallel.h"
#include "platform/terminal_cursor.h"
#include "ports/dongle_ports.h"
#include "ports/port_list.h"
#include "shared/failure.h"
#include "shared/text.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// JSON progress events come at most this often per dongle: enough to follow, few
// enough for a script to read.
constexpr milliseconds json_progress_interval{250};

constexpr int bar_width = 20;

// One dongle of the tray, as the display shows it.
struct tray_row {
    std::string serial_number;
    std::string port;
    image_kind image = image_kind::application; // the image being sent, or last sent
    std::string label;            // of the image being sent, padded to the widest
    std::string state;            // what a terminal's line shows after the name
    int percent = -1;
    steady_clock::time_point last_progress_event{};
    bool ok = false;
    std::string failure;          // the sentence, when it was not programmed
    std::size_t dongle_count = 1; // the dongles the row stands for (selected_dongle)
};

// The one place that shows the tray: every row, and what is on the screen. Only one
// task at a time changes or draws it.
struct tray_display {
    const console& terminal;
    tray_output output;
    std::size_t label_width = 0;
    exclusive_section section;
    std::vector<tray_row> rows;
    int lines_drawn = 0;          // the board's lines on a terminal
};

// The dongle's serial number and port, as each of its lines starts.
std::string row_name(const tray_row& row)
{
    return (row.serial_number.empty() ? "(no serial number)" : printable_text(row.serial_number))
           + (row.port.empty() ? "" : " " + printable_text(row.port));
}

std::string row_line(const tray_row& row)
{
    std::string line = "  " + (row.serial_number.empty() ? printable_text(row.port) : printable_text(row.serial_number))
                       + "  " + row.label;
    if (row.percent < 0)
        return line + row.state;
    const int filled = row.percent * bar_width / 100;
    const std::string percent = std::to_string(row.percent) + "%";
    return line + " [" + std::string(static_cast<std::size_t>(filled), '#')
           + std::string(static_cast<std::size_t>(bar_width - filled), '-') + "] "
           + std::string(4 - percent.size(), ' ') + percent;
}

// Draws every row over the board drawn before, on a terminal.
void draw_board(tray_display& display)
{
    if (display.lines_drawn > 0)
        return_to_line_above(display.terminal, display.lines_drawn);
    // A line that wrapped would take two rows, and the next drawing would start a
    // row too low: each is cut short of the window's last column, where Windows'
    // console moves to the next line (on a window one column wide, to nothing).
    const int columns = display.terminal.out_columns ? display.terminal.out_columns() : 0;
    for (const tray_row& row : display.rows) {
        std::string line = row_line(row);
        if (columns > 0)
            line.resize(std::min(line.size(), static_cast<std::size_t>(columns - 1)));
        display.terminal.out << line;
        clear_rest_of_line(display.terminal);
        display.terminal.out << '\n';
    }
    display.terminal.out << std::flush;
    display.lines_drawn = static_cast<int>(display.rows.size());
}

json_members event_members(const char* event, const tray_row& row)
{
    return {{"event", json_string(event)},
            {"serial_number", row.serial_number.empty() ? json_null : json_string(row.serial_number)},
            // A dongle asked for by its serial number and never found has no port.
            {"port", row.port.empty() ? json_null : json_string(row.port)}};
}

// An event about the image being sent: the image by its manifest key.
json_members image_event_members(const char* event, const tray_row& row)
{
    json_members members = event_members(event, row);
    members.emplace_back("image", json_string(kind_facts(row.image).manifest_key));
    return members;
}

void write_event(tray_display& display, json_members members)
{
    display.terminal.out << json_object(members) << '\n' << std::flush;
}

// What one dongle's update tells, shown with the others'.
class tray_events : public update_events {
public:
    tray_events(tray_display& display, std::size_t row) : display_(display), row_(row) {}

    void image_started(const package_image& image) override
    {
        change([&](tray_row& row) {
            row.image = image.kind;
            row.label = kind_facts(image.kind).label;
            row.label.resize(display_.label_width, ' ');
            row.percent = 0;
            if (display_.output == tray_output::json_events) {
                json_members members = image_event_members("image_start", row);
                members.emplace_back("size", std::to_string(image.firmware.size()));
                write_event(display_, members);
            } else if (!display_.terminal.out_is_terminal) {
                plain_line(row, "sending the " + std::string(kind_facts(image.kind).label));
            }
        });
    }

    void image_progress(std::size_t done, std::size_t total) override
    {
        change([&](tray_row& row) {
            const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
            const bool redraw = percent != row.percent;
            row.percent = percent;
            if (display_.output == tray_output::json_events) {
                const auto now = steady_clock::now();
                if (now - row.last_progress_event < json_progress_interval)
                    return;
                row.last_progress_event = now;
                json_members members = image_event_members("progress", row);
                members.emplace_back("done", std::to_string(done));
                members.emplace_back("total", std::to_string(total));
                write_event(display_, members);
            } else if (redraw && display_.terminal.out_is_terminal) {
                draw_board(display_);
            }
        });
    }

    void image_ended(bool sent) override
    {
        change([&](tray_row& row) {
            row.percent = -1;
            row.label.clear();
            if (!sent)
                return;
            if (display_.output == tray_output::json_events)
                write_event(display_, image_event_members("image_end", row));
            else if (!display_.terminal.out_is_terminal)
                plain_line(row, std::string(kind_facts(row.image).label) + " sent");
        });
    }

    void image_skipped(image_kind kind, const std::string& line) override
    {
        tell("skipped", kind, line, "skipped its " + std::string(kind_facts(kind).label));
    }

    void restart_awaited(image_kind kind, const std::string& line) override
    {
        tell("waiting_for_restart", kind, line, "waiting for its restart");
    }

    void dongle_back(const std::string& port) override
    {
        change([&](tray_row& row) {
            row.port = port;
            row.state = "back on " + printable_text(port);
            if (display_.output == tray_output::json_events)
                write_event(display_, event_members("back", row));
            else if (!display_.terminal.out_is_terminal)
                plain_line(row, "back in update mode");
            else
                draw_board(display_);
        });
    }

    // The update has ended: programmed, or not, for the reason `failure` says.
    void finish(bool ok, const std::string& failure)
    {
        change([&](tray_row& row) {
            row.ok = ok;
            row.failure = failure;
            row.percent = -1;
            row.label.clear();
            row.state = ok ? "programmed" : "failed";
            if (display_.output == tray_output::json_events) {
                json_members members = event_members("done", row);
                members.emplace_back("ok", ok ? "true" : "false");
                if (!ok)
                    members.emplace_back("message", json_string(failure));
                write_event(display_, members);
            } else if (display_.terminal.out_is_terminal) {
                draw_board(display_);
            }
        });
    }

private:
    void change(const std::function<void(tray_row&)>& step)
    {
        display_.section.run([&] { show_regardless([&] { step(display_.rows[row_]); }); });
    }

    void plain_line(const tray_row& row, const std::string& what)
    {
        display_.terminal.out << row_name(row) << ": " << what << '\n' << std::flush;
    }

    // An event with the program's own line for it; on a terminal the row's state.
    void tell(const char* event, image_kind kind, const std::string& line, const std::string& state)
    {
        change([&](tray_row& row) {
            row.state = state;
            row.image = kind;
            if (display_.output == tray_output::json_events) {
                json_members members = image_event_members(event, row);
                members.emplace_back("message", json_string(line));
                write_event(display_, members);
            } else if (!display_.terminal.out_is_terminal) {
                plain_line(row, line);
            } else {
                draw_board(display_);
            }
        });
    }

    tray_display& display_;
    std::size_t row_;
};

void update_one(const dfu_package& package, const selected_dongle& dongle, std::chrono::seconds restart_timeout,
                tray_events& events)
{
    if (!dongle.problem.empty()) {
        events.finish(false, dongle.problem);
        return;
    }
    try {
        update_dongle(package, dongle.port, restart_timeout, events);
    } catch (const std::exception& error) {
        events.finish(false, error.what());
        return;
    }
    events.finish(true, "");
}

// Whether the dongle restarts between the package's images, and is to be found again.
bool restarts_between_images(const dfu_package& package)
{
    for (std::size_t i = 0; i + 1 < package.images.size(); ++i) {
        if (kind_facts(package.images[i].kind).restarts_dongle)
            return true;
    }
    return false;
}

// A dongle without a USB serial number is known by its port's name alone. Once two
// such dongles have restarted, either may come back under the other's name, and
// nothing tells them apart: neither gets a byte, rather than one the other's images.
void refuse_dongles_without_serial_numbers_that_restart(std::vector<selected_dongle>& dongles,
                                                         const dfu_package& package)
{
    const auto unnumbered = [](const selected_dongle& dongle) {
        return dongle.serial_number.empty() && dongle.problem.empty();
    };
    std::vector<port_info> ports;
    for (const selected_dongle& dongle : dongles) {
        if (unnumbered(dongle))
            ports.push_back({dongle.port, "", ""});
    }
    if (ports.size() < 2 || !restarts_between_images(package))
        return;
    const std::string problem = "the dongles on " + port_names(ports)
                                + " have no USB serial number, so they cannot be told apart once they restart "
                                  "between the package's images, and nothing was sent to "
                                + (ports.size() == 2 ? "either" : "any of them")
                                + "; update them one at a time, each with -p PORT";
    for (selected_dongle& dongle : dongles) {
        if (unnumbered(dongle))
            dongle.problem = problem;
    }
}

// A line per dongle: its serial number, its port, and how its update ended.
void show_outcomes(const tray_display& display)
{
    for (const tray_row& row : display.rows)
        display.terminal.out << row_name(row) << ": " << (row.ok ? "Device programmed." : "failed: " + printable_text(row.failure)) << '\n';
    display.terminal.out << std::flush;
}

} // namespace

void update_dongles(const dfu_package& package, const dongle_selection& selection,
                    std::chrono::seconds restart_timeout, const console& terminal, tray_output output)
{
    std::vector<selected_dongle> dongles = select_dongles(list_serial_ports(), selection);
    if (dongles.empty())
        throw failure("no dongle in update mode found; plug the dongles in, reset them into update mode and run the "
                      "program again");
    refuse_dongles_without_serial_numbers_that_restart(dongles, package);
    tray_display display{terminal, output, widest_label(package), {}, {}, 0};
    for (const selected_dongle& dongle : dongles)
        display.rows.push_back({dongle.serial_number, dongle.port, image_kind::application, "", "waiting", -1, {}, false,
                                "", dongle.dongle_count});
    std::vector<std::unique_ptr<tray_events>> events;
    std::vector<std::function<void()>> tasks;
    for (std::size_t i = 0; i < dongles.size(); ++i) {
        events.push_back(std::make_unique<tray_events>(display, i));
        tasks.push_back([&, i] { update_one(package, dongles[i], restart_timeout, *events[i]); });
    }
    if (output == tray_output::console && terminal.out_is_terminal)
        show_regardless([&] { draw_board(display); });
    run_in_parallel(tasks);
    if (output == tray_output::console)
        show_regardless([&] { show_outcomes(display); });
    std::size_t failed = 0;
    std::size_t covered = 0;
    for (const tray_row& row : display.rows) {
        covered += row.dongle_count;
        failed += row.ok ? 0 : row.dongle_count;
    }
    if (failed > 0)
        throw failure(std::to_string(failed) + " of " + std::to_string(covered)
                      + (covered == 1 ? " dongle was" : " dongles were") + " not programmed");
}
