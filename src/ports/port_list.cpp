/*
 * Sorts port records by device name so that runs of digits compare by their numeric value, and
 * lists the machine's ports in that order. natural_less walks both names in step and hands each
 * digit run to take_number, which strips leading zeros so that a longer remaining run is the
 * larger number. in_natural_order applies it with a stable sort.
 */
#include "ports/port_list.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

bool is_digit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Moves `at` past the digit run. At least one digit is kept, so "000" gives "0" and compares as
// zero.
std::string_view take_number(std::string_view text, std::size_t& at)
{
    const std::size_t start = at;
    while (at < text.size() && is_digit(text[at]))
        ++at;
    std::string_view number = text.substr(start, at - start);
    while (number.size() > 1 && number.front() == '0')
        number.remove_prefix(1);
    return number;
}

bool natural_less(std::string_view left, std::string_view right)
{
    std::size_t l = 0;
    std::size_t r = 0;
    while (l < left.size() && r < right.size()) {
        if (is_digit(left[l]) && is_digit(right[r])) {
            const std::string_view a = take_number(left, l);
            const std::string_view b = take_number(right, r);
            // Example: "COM2" against "COM10": the runs are "2" and "10", lengths 1 and 2, so COM2
            // comes first without comparing any digits.
            if (a.size() != b.size())
                return a.size() < b.size();
            if (a != b)
                return a < b;
        } else {
            if (left[l] != right[r])
                return static_cast<unsigned char>(left[l]) < static_cast<unsigned char>(right[r]);
            ++l;
            ++r;
        }
    }
    // When one name ends first, the name with fewer bytes left comes first: "COM1" before "COM1a".
    if ((left.size() - l) != (right.size() - r))
        return (left.size() - l) < (right.size() - r);
    // Equal in value ("ttyS01" and "ttyS1"): keep a total order all the same.
    return left < right;
}

} // namespace

std::vector<port_info> in_natural_order(std::vector<port_info> ports)
{
    std::stable_sort(ports.begin(), ports.end(), [](const port_info& a, const port_info& b) {
        return natural_less(a.device, b.device);
    });
    return ports;
}

std::vector<port_info> list_serial_ports()
{
    return in_natural_order(enumerate_serial_ports());
}
