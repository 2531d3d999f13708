// The grace for a port that has just appeared, with an opener that refuses as a
// new port does: which refusals are tried again, how often, for how long, and what
// is reported at the end.

#include "platform/serial_link_failures.h"
#include "platform/serial_link_grace.h"

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;
using std::chrono::steady_clock;

namespace {

class no_link : public serial_link {
public:
    void send(std::string_view) override {}
    std::string receive(std::chrono::milliseconds) override { return {}; }
};

const std::string unlisted_port = "/dev/ttyACM97";

TEST(SerialLinkGrace, TriesARefusalThatMayPassAgainUntilTheGraceEnds)
{
    struct grace_case {
        std::string name;
        int refusals;                       // before the port opens; -1: for ever
        std::function<void()> refuse;       // throws the refusal
        std::optional<std::string> reported; // the failure's text, or nothing when the port opened
        bool reported_as_busy;               // as a port_busy, which a caller may tell apart
        int attempts;
        std::chrono::milliseconds at_least, below;
    };
    const port_busy in_use = port_in_use(unlisted_port, "held", "wait");
    const auto busy = [&in_use] { throw port_not_ready(in_use); };
    for (const grace_case& c : {
             grace_case{"opens at once", 0, busy, std::nullopt, false, 1, 0ms, 50ms},
             grace_case{"busy for a moment", 5, busy, std::nullopt, false, 6, 500ms, 1000ms},
             grace_case{"busy for good", -1, busy, in_use.what(), true, 31, 3000ms, 3500ms},
             grace_case{"missing and not listed", -1, [] { throw port_missing(unlisted_port, "gone"); },
                        port_missing(unlisted_port, "gone").what(), false, 1, 0ms, 50ms},
             grace_case{"refused otherwise", -1, [] { throw port_unusable(unlisted_port, "no"); },
                        port_unusable(unlisted_port, "no").what(), false, 1, 0ms, 50ms},
         }) {
        SCOPED_TRACE(c.name);
        int attempts = 0;
        std::optional<std::string> reported;
        bool reported_as_busy = false;
        const auto start = steady_clock::now();
        try {
            open_within_grace(unlisted_port, [&]() -> std::unique_ptr<serial_link> {
                if (attempts++ < c.refusals || c.refusals < 0)
                    c.refuse();
                return std::make_unique<no_link>();
            });
        } catch (const failure& error) {
            reported = error.what();
            reported_as_busy = dynamic_cast<const port_busy*>(&error) != nullptr;
        }
        const auto took = steady_clock::now() - start;

        EXPECT_EQ(reported, c.reported);
        EXPECT_EQ(reported_as_busy, c.reported_as_busy);
        EXPECT_NEAR(attempts, c.attempts, 1);
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, c.below);
    }
}

} // namespace
