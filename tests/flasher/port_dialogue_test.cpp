/*
 * Tests the search for the bootloader's serial port, and the retry dialogue around it, by feeding
 * scripted port enumerations and typed replies. scripted_ports hands out a callable that returns
 * prepared lists in turn and counts its calls. run_prompt wires that callable and a string-stream
 * console into prompt_for_port and collects the port, the output and the number of enumerations.
 * Expected transcripts are assembled by missing_dongle from the program's own texts, so whole
 * dialogues are compared.
 */
#include "flasher/port_dialogue.h"

#include "support/program_texts.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using port_list = std::vector<port_info>;

// Serial port enumerations that return the given lists one after the other, and
// count how often they were asked.
class scripted_ports {
public:
    explicit scripted_ports(std::vector<port_list> lists) : lists_(std::move(lists)) {}

    // The callable captures this, so the scripted_ports must outlive every call to it, and all
    // callables it returns share one count.
    port_enumeration enumeration()
    {
        return [this] {
            ++calls_;
            // Thrown rather than answered, so that a search that never ends fails.
            if (calls_ > lists_.size())
                throw std::logic_error("enumerated " + std::to_string(calls_) + " times, only "
                                       + std::to_string(lists_.size()) + " lists were prepared");
            // calls_ is at least 1 here, so the first call returns lists_[0]; with two lists, the
            // third call throws instead.
            return lists_[calls_ - 1];
        };
    }

    std::size_t calls() const { return calls_; }

private:
    std::vector<port_list> lists_;
    std::size_t calls_ = 0;
};

// The USB identity that the cases treat as the bootloader's, found even when a port's description
// lacks the marker.
const usb_ids bootloader{0x1915, 0x521F};

// Ports reused by the cases: a plain serial port, a USB serial bridge and the dongle; only dongle
// carries the bootloader identity, so it is the only one of the three that is expected to be
// found.
const port_info serial0{"/dev/ttyS0", "n/a"};
const port_info usb_serial{"/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller", "0001", usb_ids{0x10C4, 0xEA60}};
const port_info dongle{"/dev/ttyACM0", "Open DFU Bootloader", "E1D0C0FFEE01", bootloader};

// ---------------------------------------------------------------------------
// find_nrf_com_port
// ---------------------------------------------------------------------------

TEST(FindNrfComPort, FindsThePortWhoseDescriptionCarriesTheMarkerOrWhoseUsbIdentityIsTheBootloaders)
{
    struct marker_case {
        const char* title;
        port_list ports;
        // The expected result; an empty string means that no port is found.
        std::string device;
    };
    // The cases expect the marker followed by a blank to be matched in any letter case anywhere in
    // the description but not in the device name. A marked port is preferred over one known only
    // by its identity. Of two marked ports, the one first in natural order is taken, COM9 before
    // COM10. Both USB numbers must match, so a different product number is not taken.
    const std::vector<marker_case> cases = {
        {"marker as the dongle shows it", {serial0, {"/dev/ttyACM3", "nRF52 SDFU USB"}}, "/dev/ttyACM3"},
        {"capitals and more text", {{"COM7", "NRF52 SDFU USB - CDC"}}, "COM7"},
        {"marker inside the description", {{"COM4", "Nordic nRF52 SDFU USB"}}, "COM4"},
        {"no blank after the marker", {{"COM5", "Nordic nRF52 SDFU"}}, ""},
        {"first of two marked ports",
         {usb_serial, {"/dev/ttyACM1", "nRF52 SDFU USB"}, {"/dev/ttyACM10", "nRF52 SDFU USB"}},
         "/dev/ttyACM1"},
        {"first of two marked ports in natural order, whatever the enumeration's",
         {{"COM10", "nRF52 SDFU USB (COM10)"}, {"COM9", "nRF52 SDFU USB (COM9)"}}, "COM9"},
        {"no ports", {}, ""},
        {"marker only in the device name", {{"nRF52 SDFU USB", "USB Serial Device"}}, ""},
        {"the bootloader on Linux", {serial0, usb_serial, dongle}, "/dev/ttyACM0"},
        {"the bootloader on Linux, with an interface string",
         {{"/dev/ttyACM1", "Open DFU Bootloader - CDC Abstract Control Model (ACM)", "", bootloader}}, "/dev/ttyACM1"},
        {"the bootloader on Windows", {{"COM3", "Communications Port (COM3)"}, {"COM7", "USB Serial Device (COM7)",
                                                                                "E1D0C0FFEE01", bootloader}},
         "COM7"},
        {"the bootloader on Windows in German", {{"COM7", "Serielles USB-Gerät (COM7)", "", bootloader}}, "COM7"},
        {"a marked port before one known by its identity",
         {dongle, {"/dev/ttyACM5", "nRF52 SDFU USB", "", usb_ids{0x2341, 0x0043}}}, "/dev/ttyACM5"},
        {"the dongle running its application", {{"/dev/ttyACM0", "XELT Dongle", "E1D0C0FFEE01",
                                                 usb_ids{0x1915, 0x520F}}}, ""},
        {"an Arduino on a CDC ACM port", {{"/dev/ttyACM0", "Arduino Uno", "", usb_ids{0x2341, 0x0043}}}, ""},
    };
    for (const marker_case& c : cases) {
        SCOPED_TRACE(c.title);
        // One list per case: the search must enumerate exactly once, and a second enumeration
        // would throw.
        scripted_ports ports({c.ports});
        EXPECT_EQ(find_nrf_com_port(ports.enumeration()), c.device);
        EXPECT_EQ(ports.calls(), 1u);
    }
}

// ---------------------------------------------------------------------------
// prompt_for_port
// ---------------------------------------------------------------------------

// The warning about the missing dongle with the ports shown, up to the question.
std::string missing_dongle(const port_list& shown)
{
    // Ports are numbered from 1 in the order given.
    std::string text = missing_dongle_warning;
    for (std::size_t i = 0; i < shown.size(); ++i)
        text += port_line(i + 1, shown[i].device, shown[i].description);
    return text + retry_question;
}

struct dialogue {
    std::optional<std::string> port;
    std::string transcript;
    std::size_t enumerations;
};

dialogue run_prompt(const std::string& replies, std::vector<port_list> lists)
{
    std::istringstream in(replies);
    std::ostringstream out;
    scripted_ports ports(std::move(lists));
    const console terminal{in, out};
    dialogue result;
    result.port = prompt_for_port(terminal, ports.enumeration());
    result.transcript = out.str();
    result.enumerations = ports.calls();
    return result;
}

// Every attempt enumerates twice, for the search and for the list it shows: the
// list comes from the second enumeration, so a dongle that turns up between the
// two is shown, but taken only on the next attempt.
TEST(PromptForPort, DialogueFollowsTheRepliesAndThePortsOfEachEnumeration)
{
    struct dialogue_case {
        const char* title;
        std::vector<std::string> replies; // each of them leads to the same dialogue
        std::vector<port_list> lists;     // what the enumerations return, in order
        std::optional<std::string> port;
        std::string transcript;
    };
    // Each reply string is run against the same lists. For example, "a dongle on a later attempt"
    // uses five enumerations: a search and a listing for each of two attempts, and then a third
    // search that finds the dongle, with no listing or question after it.
    const std::vector<dialogue_case> cases = {
        {"the dongle is there", {"n\n"}, {{serial0, dongle}}, dongle.device, ""},
        {"the user declines", {"n\n"}, {{serial0, usb_serial}, {serial0, usb_serial}}, std::nullopt,
         missing_dongle({serial0, usb_serial}) + declined},
        // Blanks around the reply and its letter case do not matter.
        {"replies meaning yes", {"y\n", "Y\n", "  y  \n", "\ty\n", "y\r\n", "y"},
         {{serial0}, {serial0}, {serial0, dongle}}, dongle.device, missing_dongle({serial0}) + retrying},
        {"other replies", {"yes\n", "n\n", "\n", "yy\n", "y n\n"}, {{serial0}, {serial0}}, std::nullopt,
         missing_dongle({serial0}) + declined},
        {"no ports", {"n\n"}, {{}, {}}, std::nullopt, missing_dongle({}) + declined},
        {"the end of input", {""}, {{serial0}, {serial0}}, std::nullopt, missing_dongle({serial0}) + no_reply},
        {"a dongle shown but declined", {"n\n"}, {{serial0}, {serial0, dongle}}, std::nullopt,
         missing_dongle({serial0, dongle}) + declined},
        {"a dongle shown and retried", {"y\n"}, {{serial0}, {serial0, dongle}, {serial0, dongle}}, dongle.device,
         missing_dongle({serial0, dongle}) + retrying},
        {"a dongle on a later attempt", {"y\nY\nn\n"},
         {{serial0}, {serial0}, {serial0}, {serial0, usb_serial}, {usb_serial, dongle}}, dongle.device,
         missing_dongle({serial0}) + retrying + missing_dongle({serial0, usb_serial}) + retrying},
    };
    for (const dialogue_case& c : cases) {
        for (const std::string& replies : c.replies) {
            SCOPED_TRACE(testing::Message() << c.title << ", replies: \"" << replies << '"');
            // run_prompt builds a fresh scripted_ports for every reply, so the enumeration count
            // starts at zero each time.
            const dialogue d = run_prompt(replies, c.lists);
            EXPECT_EQ(d.port, c.port);
            EXPECT_EQ(d.transcript, c.transcript);
            // Equal counts mean every prepared list was used and no more were asked for, since an
            // extra call throws.
            EXPECT_EQ(d.enumerations, c.lists.size());
        }
    }
}

// With no ports, no port lines come between the warning and the question, so the two texts are
// expected side by side.
TEST(PromptForPort, ShowsAnEmptyListWhenThereAreNoPorts)
{
    const dialogue d = run_prompt("n\n", {{}, {}});
    EXPECT_NE(d.transcript.find(missing_dongle_warning + retry_question), std::string::npos);
}

} // namespace
