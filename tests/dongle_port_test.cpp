/*
 * Tests the search for the dongle's serial port and the retry dialogue around it, driving both
 * with scripted port enumerations and string streams. scripted_ports gives out one prepared list
 * per enumeration call and counts the calls, so each test can check how many times the code under
 * test enumerated. run_prompt joins a reply stream and an output stream into a console and runs
 * prompt_for_port. It collects the returned port, the whole transcript and the enumeration count
 * into a dialogue. The expected transcripts are built from the same message constants and
 * missing_dongle, so a change to any wording must be made in both places.
 */
#include "dongle_port.h"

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
    // Each list answers one enumeration call, in order, and the vector is not changed after
    // construction.
    explicit scripted_ports(std::vector<port_list> lists) : lists_(std::move(lists)) {}

    // The returned callable captures this, so the scripted_ports object must outlive every call of
    // it; run_prompt and the marker test keep both in one scope.
    port_enumeration enumeration()
    {
        return [this] {
            // Counting before the bounds check means calls() also includes the call that threw.
            ++calls_;
            // Thrown rather than answered, so that a search that never ends fails.
            if (calls_ > lists_.size())
                throw std::logic_error("enumerated " + std::to_string(calls_) + " times, only "
                                       + std::to_string(lists_.size()) + " lists were prepared");
            // After the increment calls_ is 1-based, so the first call returns lists_[0] and the
            // nth returns lists_[n - 1].
            return lists_[calls_ - 1];
        };
    }

    std::size_t calls() const { return calls_; }

private:
    std::vector<port_list> lists_;
    // Only the enumeration callable changes it, so it starts at zero for every scripted_ports.
    std::size_t calls_ = 0;
};

const port_info serial0{"/dev/ttyS0", "n/a"};
const port_info usb_serial{"/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller"};
// serial0 and usb_serial never carry the marker, while this port carries it exactly as the tests
// expect it to be found.
const port_info dongle{"/dev/ttyACM0", "nRF52 SDFU USB"};

// ---------------------------------------------------------------------------
// find_nrf_com_port
// ---------------------------------------------------------------------------

TEST(FindNrfComPort, FindsThePortWhoseDescriptionCarriesTheMarker)
{
    // One table row: the ports that a single enumeration returns and the device expected back,
    // where an empty string means that no port matched.
    struct marker_case {
        const char* title;
        port_list ports;
        std::string device;
    };
    // Taken together the rows expect a match that ignores letter case, may sit anywhere in the
    // description, needs the whole marker including its last word, takes the first match in list
    // order and never looks at the device name.
    const std::vector<marker_case> cases = {
        {"marker as the dongle shows it", {serial0, {"/dev/ttyACM3", "nRF52 SDFU USB"}}, "/dev/ttyACM3"},
        {"capitals and more text", {{"COM7", "NRF52 SDFU USB - CDC"}}, "COM7"},
        {"marker inside the description", {{"COM4", "Nordic nRF52 SDFU USB"}}, "COM4"},
        {"no blank after the marker", {{"COM5", "Nordic nRF52 SDFU"}}, ""},
        {"first of two marked ports",
         {usb_serial, {"/dev/ttyACM1", "nRF52 SDFU USB"}, {"/dev/ttyACM0", "nRF52 SDFU USB"}},
         "/dev/ttyACM1"},
        {"no ports", {}, ""},
        {"marker only in the device name", {{"nRF52 SDFU USB", "USB Serial Device"}}, ""},
    };
    for (const marker_case& c : cases) {
        SCOPED_TRACE(c.title);
        // {c.ports} makes a script of a single list, so a second enumeration would throw and fail
        // the case.
        scripted_ports ports({c.ports});
        EXPECT_EQ(find_nrf_com_port(ports.enumeration()), c.device);
        // One search must enumerate exactly once, whatever it finds.
        EXPECT_EQ(ports.calls(), 1u);
    }
}

// ---------------------------------------------------------------------------
// prompt_for_port
// ---------------------------------------------------------------------------

constexpr const char* question = "Would you like to try again? (y/n): ";
constexpr const char* retrying = "\nRetrying...\n\n";
constexpr const char* declined = "Aborted by user.\n";
// Printed at end of input instead of a reply; like retrying it begins with a newline, since the
// question leaves the cursor on its own line.
constexpr const char* no_reply = "\nAborted: no reply (end of input).\n";

// The warning about the missing dongle with the ports shown, up to the question.
std::string missing_dongle(const port_list& shown)
{
    // The heading text must match the program's output byte for byte, spelling included.
    std::string text =
        "\n[WARNING] No dongle in update mode detected.\n"
        "Please make sure the dongle is connected and reseted in update mode.\n"
        "Available Ports:\n";
    // Ports are numbered from 1, each shown as device, dash, description; with no ports only the
    // heading and the question remain.
    for (std::size_t i = 0; i < shown.size(); ++i)
        text += "[" + std::to_string(i + 1) + "] " + shown[i].device + " - " + shown[i].description + "\n";
    // Ends at the question without a newline, so each test appends whatever line follows the
    // reply.
    return text + question;
}

// What one run of prompt_for_port produced: the chosen port or nullopt when the dialogue ended
// without one, everything written to the console, and how many enumerations were made.
struct dialogue {
    std::optional<std::string> port;
    std::string transcript;
    std::size_t enumerations;
};

// replies is all the input the user ever types, so once it is used up the console sees end of
// input; lists holds one port list per expected enumeration.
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

TEST(PromptForPort, ReturnsThePresentDongleWithoutADialogue)
{
    // A dongle in the first enumeration is returned at once: nothing is printed and the reply is
    // never read.
    const dialogue d = run_prompt("n\n", {{serial0, dongle}});
    EXPECT_EQ(d.port, dongle.device);
    EXPECT_EQ(d.transcript, "");
    EXPECT_EQ(d.enumerations, 1u);
}

TEST(PromptForPort, ShowsThePortsAndStopsWhenTheUserDeclines)
{
    const port_list ports = {serial0, usb_serial};
    // Two lists, because a failed search enumerates once to search and once more for the list it
    // shows.
    const dialogue d = run_prompt("n\n", {ports, ports});
    EXPECT_EQ(d.port, std::nullopt);
    EXPECT_EQ(d.transcript,
              "\n"
              "[WARNING] No dongle in update mode detected.\n"
              "Please make sure the dongle is connected and reseted in update mode.\n"
              "Available Ports:\n"
              "[1] /dev/ttyS0 - n/a\n"
              "[2] /dev/ttyUSB0 - CP2102 USB to UART Bridge Controller\n"
              "Would you like to try again? (y/n): "
              "Aborted by user.\n");
    EXPECT_EQ(d.enumerations, 2u);
}

TEST(PromptForPort, RepliesMeaningYesStartAnotherAttempt)
{
    // Blanks around the reply and its letter case do not matter.
    for (const char* reply : {"y\n", "Y\n", "  y  \n", "\ty\n", "y\r\n", "y"}) {
        // The last reply "y" has no newline, so a letter followed directly by end of input still
        // counts as a reply.
        SCOPED_TRACE(testing::Message() << "reply: \"" << reply << '"');
        // Three enumerations: search and list on the first attempt, then the retry's search, which
        // finds the dongle and so prints nothing after retrying.
        const dialogue d = run_prompt(reply, {{serial0}, {serial0}, {serial0, dongle}});
        EXPECT_EQ(d.port, dongle.device);
        EXPECT_EQ(d.transcript, missing_dongle({serial0}) + retrying);
        EXPECT_EQ(d.enumerations, 3u);
    }
}

TEST(PromptForPort, OtherRepliesEndTheDialogue)
{
    // Only a single y or Y counts as yes; a longer word, an empty line or two letters ends the
    // dialogue just as "n" does.
    for (const char* reply : {"yes\n", "n\n", "\n", "yy\n", "y n\n"}) {
        SCOPED_TRACE(testing::Message() << "reply: \"" << reply << '"');
        const dialogue d = run_prompt(reply, {{serial0}, {serial0}});
        EXPECT_EQ(d.port, std::nullopt);
        EXPECT_EQ(d.transcript, missing_dongle({serial0}) + declined);
        EXPECT_EQ(d.enumerations, 2u);
    }
}

TEST(PromptForPort, ShowsAnEmptyListWhenThereAreNoPorts)
{
    const dialogue d = run_prompt("n\n", {{}, {}});
    EXPECT_EQ(d.port, std::nullopt);
    EXPECT_EQ(d.transcript, missing_dongle({}) + declined);
    // Pins that no blank line sits between the heading and the question when the list is empty.
    EXPECT_NE(d.transcript.find("Available Ports:\nWould you like"), std::string::npos);
}

TEST(PromptForPort, StopsAtTheEndOfInput)
{
    // With empty input the question is still asked, and no_reply is printed instead of declined.
    const dialogue d = run_prompt("", {{serial0}, {serial0}});
    EXPECT_EQ(d.port, std::nullopt);
    EXPECT_EQ(d.transcript, missing_dongle({serial0}) + no_reply);
    EXPECT_EQ(d.enumerations, 2u);
}

// The ports shown come from a second enumeration: a dongle that turns up between
// the search and the list is shown, but taken only on the next attempt.
TEST(PromptForPort, ShowsTheSecondEnumerationAndSearchesAgainOnlyAfterYes)
{
    {
        SCOPED_TRACE("declined");
        const dialogue d = run_prompt("n\n", {{serial0}, {serial0, dongle}});
        EXPECT_EQ(d.port, std::nullopt);
        EXPECT_EQ(d.transcript, missing_dongle({serial0, dongle}) + declined);
        EXPECT_EQ(d.enumerations, 2u);
    }
    {
        SCOPED_TRACE("retried");
        const dialogue d = run_prompt("y\n", {{serial0}, {serial0, dongle}, {serial0, dongle}});
        EXPECT_EQ(d.port, dongle.device);
        EXPECT_EQ(d.transcript, missing_dongle({serial0, dongle}) + retrying);
        EXPECT_EQ(d.enumerations, 3u);
    }
}

// Every attempt enumerates afresh, for the search and for the list it shows.
TEST(PromptForPort, FindsADongleThatAppearsOnALaterAttempt)
{
    // Five lists: two for each failed attempt and one for the third search, which finds the
    // dongle, so the final "n" is never read.
    const dialogue d = run_prompt("y\nY\nn\n",
                                  {{serial0}, {serial0},
                                   {serial0}, {serial0, usb_serial},
                                   {usb_serial, dongle}});
    EXPECT_EQ(d.port, dongle.device);
    EXPECT_EQ(d.transcript,
              missing_dongle({serial0}) + retrying + missing_dongle({serial0, usb_serial}) + retrying);
    EXPECT_EQ(d.enumerations, 5u);
}

} // namespace
