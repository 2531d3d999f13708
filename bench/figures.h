#pragma once

// What every measure of the benchmark shares: the spread of repeated measurements,
// the clocks they are taken with, and the table they are printed in.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct spread {
    double median;
    double low;  // 10th percentile
    double high; // 90th percentile
};

spread summarise(std::vector<double> values);

std::int64_t monotonic_ns();

// Median time of one call of `work`, in microseconds.
spread time_calls(int repetitions, const std::function<void()>& work);

// The same for two pieces of work called in turn, so that both see the same machine.
std::pair<spread, spread> time_calls_in_turn(int repetitions, const std::function<void()>& first,
                                             const std::function<void()>& second);

// The monotonic clock as a child read it just before its execve, in memory that
// the child shares with this process across fork.
class exec_clock {
public:
    exec_clock();
    ~exec_clock();
    exec_clock(const exec_clock&) = delete;
    exec_clock& operator=(const exec_clock&) = delete;

    void read_in_child() const { *ns_ = monotonic_ns(); }
    double milliseconds_until(std::int64_t ns) const { return static_cast<double>(ns - *ns_) / 1e6; }

private:
    std::int64_t* ns_;
};

// The floor of port enumeration and package discovery: how many entries a bare
// listing of `directory` finds.
std::size_t bare_listing(const std::filesystem::path& directory);

std::string figure(const spread& s, const char* unit, int decimals = 3);

// One row of the table: what is measured, the program's figure, the floor's, and how they compare.
void print_row(const std::string& measure, const std::string& program, const std::string& floor,
               const std::string& ratio);

std::string ratio_text(double program, double floor, int decimals = 3);

// "met" or "not met", after a target.
std::string met(bool is_met);
