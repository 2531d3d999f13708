/*
 * Gathers the helpers every measure shares: repeated timings reduced to a median with 10th and
 * 90th percentiles, a clock word a forked child writes before its execve, a bare directory count
 * used as a floor, and the fixed-width text of table rows. time_calls and time_calls_in_turn time
 * each call with monotonic_ns and hand the times to summarise, and figure and ratio_text turn the
 * spreads into the strings print_row lays out.
 */
#include "figures.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <sys/mman.h>

namespace fs = std::filesystem;

spread summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Picks the element nearest fraction q by rounding the index: with 11 values, q = 0.9 gives
    // 0.9 * 10 + 0.5 = 9.5, truncated to index 9; with one value every q gives index 0.
    const auto at = [&](double q) { return values[static_cast<std::size_t>(q * (values.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.1), at(0.9)};
}

std::int64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

namespace {

double microseconds_of(const std::function<void()>& work)
{
    const auto start = monotonic_ns();
    work();
    return static_cast<double>(monotonic_ns() - start) / 1e3;
}

} // namespace

spread time_calls(int repetitions, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i)
        times.push_back(microseconds_of(work));
    return summarise(times);
}

std::pair<spread, spread> time_calls_in_turn(int repetitions, const std::function<void()>& first,
                                             const std::function<void()>& second)
{
    std::vector<double> first_times;
    std::vector<double> second_times;
    // Alternating the two calls within each repetition exposes both to the same drift of the
    // machine, rather than timing one whole block after the other.
    for (int i = 0; i < repetitions; ++i) {
        first_times.push_back(microseconds_of(first));
        second_times.push_back(microseconds_of(second));
    }
    return {summarise(first_times), summarise(second_times)};
}

// MAP_SHARED with MAP_ANONYMOUS gives one word that stays shared after fork, so a value the child
// writes before execve is seen by this process.
exec_clock::exec_clock()
    : ns_(static_cast<std::int64_t*>(
        mmap(nullptr, sizeof(std::int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)))
{
}

exec_clock::~exec_clock()
{
    munmap(ns_, sizeof(std::int64_t));
}

std::size_t bare_listing(const fs::path& directory)
{
    std::size_t entries = 0;
    for (auto entry = fs::directory_iterator(directory); entry != fs::directory_iterator(); ++entry)
        ++entries;
    return entries;
}

std::string figure(const spread& s, const char* unit, int decimals)
{
    char text[96];
    std::snprintf(text, sizeof text, "%.*f %s (%.*f-%.*f)", decimals, s.median, unit, decimals, s.low, decimals,
                  s.high);
    return text;
}

void print_row(const std::string& measure, const std::string& program, const std::string& floor,
               const std::string& ratio)
{
    char line[512];
    std::snprintf(line, sizeof line, "%-54s %-34s %-34s %s", measure.c_str(), program.c_str(), floor.c_str(),
                  ratio.c_str());
    std::string text = line;
    text.erase(text.find_last_not_of(' ') + 1);
    std::printf("%s\n", text.c_str());
}

std::string ratio_text(double program, double floor, int decimals)
{
    const double times = program / floor;
    // Small ratios keep a digit that tells them apart.
    const int ratio_decimals = times < 0.1 ? 3 : 2;
    char text[64];
    // Ratio, then signed difference: program 3 and floor 2 with decimals 1 give "1.50x (+1.0)",
    // while a ratio of 0.05 prints as "0.050x".
    std::snprintf(text, sizeof text, "%.*fx (%+.*f)", ratio_decimals, times, decimals, program - floor);
    return text;
}

std::string met(bool is_met)
{
    return is_met ? "met" : "not met";
}
