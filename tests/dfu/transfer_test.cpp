// The transfer against the simulated dongle in this process: what it sends, how it
// resumes, and how each way a dongle can fail ends it.

#include "dfu/dfu_target.h"
#include "dfu/dongle_failures.h"
#include "dfu/transfer.h"
#include "dfu/wire_format.h"
#include "shared/failure.h"
#include "package/dfu_package.h"
#include "support/program_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <thread>

using namespace std::string_literals;

namespace {

// What ends a run whose host is killed: no failure of the transfer, so nothing
// in it catches this.
struct host_killed {};

// The simulated dongle behind the serial link: each request reaches it at once, and
// its answers wait to be received. Silence shows at once, as a link whose wait ran out.
class simulated_link : public serial_link {
public:
    explicit simulated_link(dfu_target& target) : target_(target) {}

    void send(std::string_view bytes) override
    {
        for (const char byte : bytes) {
            const auto request = add_slip_byte(reader_, byte);
            if (!request)
                continue;
            requests.push_back(*request);
            auto answer = answer_request(target_, *request, log);
            if (tamper)
                answer = tamper(*request, answer);
            if (stop && is_at(*stop, target_, *request)) {
                withheld = answer;
                throw host_killed{};
            }
            pending_ += std::exchange(arrives_first, {});
            endless_ = endless_ || endless_frame_after == request->front();
            if (answer && !endless_)
                pending_ += encode_slip_frame(*answer);
        }
    }

    std::string receive(std::chrono::milliseconds) override
    {
        if (endless_ && pending_.empty()) {
            noise_handed_out += 4096;
            return std::string(4096, '\x55');
        }
        return std::exchange(pending_, {});
    }

    std::vector<std::string> requests;
    std::ostringstream log;
    // Changes the dongle's answer to a request.
    std::function<std::optional<std::string>(const std::string&, std::optional<std::string>)> tamper;
    // Where the host is killed: the dongle takes that request, and its answer is withheld.
    std::optional<stop_point> stop;
    std::optional<std::string> withheld;
    // Frames that arrive before the answer to the first request, such as a reply withheld from a killed host.
    std::string arrives_first;
    // In place of the answer to this request and all after it, bytes come without end and never an END.
    std::optional<char> endless_frame_after;
    std::size_t noise_handed_out = 0;

private:
    dfu_target& target_;
    slip_reader reader_;
    std::string pending_;
    bool endless_ = false;
};

const std::uint32_t package_hw_version = 0xDEADBEEF;

// The application image of the package the distribution carries.
const package_image& package()
{
    static const dfu_package read = read_dfu_package(FIRMWARE_PACKAGE_PATH);
    return read.images.front();
}

dfu_target dongle_taking_the_package()
{
    dfu_target target;
    target.behaviour.hw_version = package_hw_version;
    return target;
}

// What the transfer's failure says, or nothing when it succeeded.
std::optional<std::string> transfer_to(simulated_link& link, std::vector<std::size_t>* progress = nullptr)
{
    try {
        transfer_image(link, package(), [progress](std::size_t done, std::size_t) {
            if (progress)
                progress->push_back(done);
        });
    } catch (const failure& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

std::string op_of(const std::string& request)
{
    return request_name(static_cast<std::uint8_t>(request.front()));
}

// The requests nrfutil 6.1.7 sends for the package to a fresh dongle: its command
// object, then data objects of 4096 bytes written 1024 bytes at a time.
std::vector<std::string> requests_of_a_fresh_transfer()
{
    const package_image& p = package();
    std::vector<std::string> expected{set_prn_request(0), get_mtu_request(), select_request(dfu_object::command),
                                      create_request(dfu_object::command, static_cast<std::uint32_t>(p.init_packet.size())),
                                      write_request(p.init_packet), calculate_crc_request(), execute_request(),
                                      select_request(dfu_object::data)};
    for (std::size_t object = 0; object < p.firmware.size(); object += 4096) {
        const std::string_view bytes = std::string_view(p.firmware).substr(object, 4096);
        expected.push_back(create_request(dfu_object::data, static_cast<std::uint32_t>(bytes.size())));
        for (std::size_t at = 0; at < bytes.size(); at += 1024)
            expected.push_back(write_request(bytes.substr(at, 1024)));
        expected.push_back(calculate_crc_request());
        expected.push_back(execute_request());
    }
    return expected;
}

TEST(Transfer, SendsThePackageAsNrfutilDoes)
{
    dfu_target target = dongle_taking_the_package();
    simulated_link link(target);
    std::vector<std::size_t> progress;

    EXPECT_EQ(transfer_to(link, &progress), std::nullopt) << link.log.str();

    EXPECT_TRUE(target.image_complete) << link.log.str();
    EXPECT_EQ(target.command_object, package().init_packet);
    EXPECT_TRUE(target.image == package().firmware);
    EXPECT_TRUE(link.requests == requests_of_a_fresh_transfer());
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), package().firmware.size());
}

// The image bytes that `requests` write: after the data object is selected, and
// before an init packet is created anew.
std::size_t image_bytes_written(const std::vector<std::string>& requests)
{
    std::size_t bytes = 0;
    bool in_image = false;
    for (const std::string& request : requests) {
        if (request == select_request(dfu_object::data))
            in_image = true;
        if (request.compare(0, 2, create_request(dfu_object::command, 0), 0, 2) == 0)
            in_image = false;
        if (in_image && request.front() == static_cast<char>(dfu_op::write))
            bytes += request.size() - 1;
    }
    return bytes;
}

TEST(Transfer, ResumesWhatTheDongleAlreadyHolds)
{
    dfu_target target = dongle_taking_the_package();
    // A first run that the dongle stopped answering ten writes into the image.
    target.behaviour.silent_after = 10000;
    {
        simulated_link first(target);
        ASSERT_NE(transfer_to(first), std::nullopt);
    }
    ASSERT_EQ(target.image.size(), 10240u);
    target.silent = false;
    target.behaviour.silent_after.reset();

    simulated_link second(target);
    EXPECT_EQ(transfer_to(second), std::nullopt) << second.log.str();

    EXPECT_TRUE(target.image_complete) << second.log.str();
    EXPECT_TRUE(target.image == package().firmware);
    std::vector<std::string> ops;
    for (const std::string& request : second.requests)
        ops.push_back(op_of(request));
    // The init packet is executed as it is held; the object cut short is completed.
    const std::vector<std::string> start{"Set PRN", "Get MTU", "Select", "Execute", "Select",
                                         "Write", "Write", "Calculate CRC", "Execute", "Create"};
    EXPECT_TRUE(std::equal(start.begin(), start.end(), ops.begin())) << testing::PrintToString(ops);
    EXPECT_EQ(image_bytes_written(second.requests), package().firmware.size() - 10240);
}

// The dongle's failures that the runs of the programs show too (dongle_failures.h):
// the same sentence, and what the dongle received up to there.
TEST(Transfer, DongleFailuresEndWithTheirReport)
{
    for (const dongle_failure& c : dongle_failures()) {
        if (!c.in_process)
            continue;
        SCOPED_TRACE(c.name);
        dfu_target target = dongle_taking_the_package();
        c.in_process(target);
        simulated_link link(target);

        EXPECT_EQ(transfer_to(link), c.report);
        EXPECT_FALSE(target.image_complete);
        EXPECT_EQ(target.image.size(), c.image_bytes_received);
    }
}

TEST(Transfer, FailuresEndWithASentenceAndTheCodes)
{
    const auto answer_with = [](std::uint8_t op, std::string reply) {
        return [op, reply](const std::string& request, std::optional<std::string> answer) {
            return request.front() == static_cast<char>(op) ? std::optional<std::string>(reply) : answer;
        };
    };
    struct failure_case {
        std::string name;
        std::function<void(dfu_target&)> prepare;
        std::function<std::optional<std::string>(const std::string&, std::optional<std::string>)> tamper;
        std::string message;
    };
    const std::vector<failure_case> cases{
        {"the init packet's CRC is off", [](dfu_target& t) { t.behaviour.wrong_crc = dfu_object::command; },
         nullptr, "the dongle received the init packet damaged"},
        {"an answer of noise", nullptr, answer_with(dfu_op::execute, "\xFF\x13\x37"),
         nonsense_answer("Execute", "it starts with 0xFF, not 0x60")},
        {"a short answer", nullptr, answer_with(dfu_op::select, "\x60\x06\x01\x00\x02"s),
         "the dongle's answer to Select makes no sense (5 bytes, 15 expected)"},
        {"only an answer to another request", nullptr, answer_with(dfu_op::create, "\x60\x04\x01"),
         stopped_answering("Create", 10)},
        {"an extended error without its code", nullptr, answer_with(dfu_op::create, "\x60\x01\x0B"),
         "makes no sense (an extended error without its code)"},
        {"an MTU too small to write through", nullptr, answer_with(dfu_op::get_mtu, "\x60\x07\x01\x04\x00"s),
         "the dongle's answer to Get MTU makes no sense (an MTU of 4 bytes)"},
        {"an MTU followed by more bytes than it has", nullptr,
         answer_with(dfu_op::get_mtu, "\x60\x07\x01\x04\x00\xFF\xFF"s),
         "the dongle's answer to Get MTU makes no sense (an MTU of 4 bytes)"},
        {"refused out of order", nullptr, answer_with(dfu_op::execute, "\x60\x04\x08"),
         out_of_order_refusal + " (result 0x08)"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        dfu_target target = dongle_taking_the_package();
        if (c.prepare)
            c.prepare(target);
        simulated_link link(target);
        link.tamper = c.tamper;

        const auto message = transfer_to(link);

        ASSERT_TRUE(message.has_value());
        EXPECT_NE(message->find(c.message), std::string::npos) << *message;
        EXPECT_FALSE(target.image_complete);
    }
}

TEST(Transfer, InitPacketLargerThanTheDongleTakesIsRefusedBeforeAnythingIsCreated)
{
    dfu_target target = dongle_taking_the_package();
    simulated_link link(target);
    link.tamper = [](const std::string& request, std::optional<std::string> answer) {
        if (request == select_request(dfu_object::command)) {
            std::string offer;
            append_little_endian(offer, 128, 4);
            append_little_endian(offer, 0, 8);
            return std::optional<std::string>(encode_reply(dfu_op::select, dfu_result::success, offer));
        }
        return answer;
    };

    EXPECT_EQ(transfer_to(link), "the package's init packet (145 bytes) is larger than the dongle takes (128 "
                                 "bytes); " + use_package_for_dongle);
    for (const std::string& request : link.requests)
        EXPECT_NE(request.front(), static_cast<char>(dfu_op::create));
}

// A first run killed at `stop_at`; returns the reply the dongle withheld from it.
std::optional<std::string> kill_a_run_at(dfu_target& target, const std::string& stop_at,
                                         const std::function<void(simulated_link&)>& prepare = nullptr)
{
    simulated_link killed(target);
    killed.stop = stop_point_named(stop_at);
    if (prepare)
        prepare(killed);
    EXPECT_THROW(transfer_to(killed), host_killed) << stop_at;
    return killed.withheld;
}

// The cases the runs of the programs (dongle_runs_test.cpp) cannot show: an init
// packet in several writes, a bootloader that refuses to execute an executed object
// again, and refusals at the recovery that are to end the transfer.
TEST(Transfer, GoesOnFromWhereAKilledRunStopped)
{
    const std::size_t image_size = package().firmware.size();
    const auto mtu_of_101 = [](simulated_link& link) {
        link.tamper = [](const std::string& request, std::optional<std::string> answer) {
            return request == get_mtu_request() ? encode_reply(dfu_op::get_mtu, dfu_result::success, "\x65\x00"s)
                                                : answer;
        };
    };
    // The first Execute of a data object gets this result.
    const auto refuse_first_data_execute_with = [](std::uint8_t result) {
        return [result](simulated_link& link) {
            link.tamper = [result, in_image = false, refused = false](const std::string& request,
                                                                      std::optional<std::string> answer) mutable {
                in_image = in_image || request == select_request(dfu_object::data);
                if (!in_image || refused || request != execute_request())
                    return answer;
                refused = true;
                return std::optional<std::string>(encode_reply(dfu_op::execute, result));
            };
        };
    };
    struct resume_case {
        std::string name;
        std::string stop_at;
        std::function<void(simulated_link&)> first_run;  // prepares the killed run's link
        std::function<void(simulated_link&)> second_run; // and the next one's
        std::size_t image_bytes_held;
        std::string message; // of the second run; none when it succeeds
    };
    const std::vector<resume_case> cases{
        {"an init packet in three writes, killed after the second (an MTU of 101 bytes)", "command-write:2",
         mtu_of_101, mtu_of_101, 0, ""},
        {"a bootloader that refuses to execute an executed object again", "data-execute:5", nullptr,
         refuse_first_data_execute_with(dfu_result::operation_not_permitted), 5 * 4096, ""},
        {"another refusal of the recovery's Execute", "data-create:5", nullptr,
         refuse_first_data_execute_with(dfu_result::operation_failed), 4 * 4096,
         step_failed_refusal + " (result 0x0A)"},
        {"0x08 for an object that was cut short and is completed", "data-write:5:2", nullptr,
         refuse_first_data_execute_with(dfu_result::operation_not_permitted), 4 * 4096 + 2048,
         out_of_order_refusal + " (result 0x08)"},
        {"0x08 for the last object, whole", "data-write:48:2", nullptr,
         refuse_first_data_execute_with(dfu_result::operation_not_permitted), image_size, out_of_order_refusal},
    };
    for (const resume_case& c : cases) {
        SCOPED_TRACE(c.name);
        dfu_target target = dongle_taking_the_package();
        const auto withheld = kill_a_run_at(target, c.stop_at, c.first_run);
        ASSERT_EQ(target.image.size(), c.image_bytes_held) << target.command_object.size();

        simulated_link second(target);
        if (withheld)
            second.arrives_first = encode_slip_frame(*withheld);
        if (c.second_run)
            c.second_run(second);
        const auto message = transfer_to(second);

        if (c.message.empty()) {
            EXPECT_EQ(message, std::nullopt) << second.log.str();
            EXPECT_TRUE(target.image_complete) << second.log.str();
            EXPECT_EQ(image_bytes_written(second.requests), image_size - c.image_bytes_held);
        } else {
            ASSERT_TRUE(message.has_value());
            EXPECT_EQ(message->find(c.message), 0u) << *message;
            const auto is_create = [](const std::string& r) { return r.front() == static_cast<char>(dfu_op::create); };
            EXPECT_TRUE(std::none_of(second.requests.begin(), second.requests.end(), is_create))
                << "nothing created after the refusal";
        }
        EXPECT_EQ(target.command_object, package().init_packet);
    }
}

// A held part whose CRC does not match: the transfer steps back to the start of the
// object that holds the mismatch. A bootloader creates each object at the end of the
// last one it executed and never before it, so where executed objects hold bytes that
// are not the image's (sent under the same init packet by a tool that does not check
// the image against it), only a new init packet clears them, and the image goes anew.
TEST(Transfer, HeldBytesThatAreNotTheImagesAreSentAgain)
{
    const std::size_t image_size = package().firmware.size();
    struct mismatch_case {
        std::string name;
        std::string stop_at;
        std::size_t changed_byte; // of the image the dongle holds
        std::size_t image_bytes_sent; // by the second run
    };
    const std::vector<mismatch_case> cases{
        {"in the object cut short", "data-write:6:2", 5 * 4096 + 100, image_size - 5 * 4096},
        {"in the object written whole, not executed", "data-crc:6", 5 * 4096 + 100, image_size - 5 * 4096},
        {"in an executed object, at a boundary", "data-create:6", 100, image_size},
        {"in an executed object, before an object cut short", "data-write:6:2", 100, image_size},
        {"in an executed object, before the last object (a Create from there would end past the image)",
         "data-create:48", 100, image_size},
    };
    for (const mismatch_case& c : cases) {
        SCOPED_TRACE(c.name);
        dfu_target target = dongle_taking_the_package();
        const auto withheld = kill_a_run_at(target, c.stop_at);
        ASSERT_GT(target.image.size(), c.changed_byte);
        target.image[c.changed_byte] ^= 0x01;

        simulated_link second(target);
        if (withheld)
            second.arrives_first = encode_slip_frame(*withheld);

        EXPECT_EQ(transfer_to(second), std::nullopt) << second.log.str();
        EXPECT_TRUE(target.image_complete) << second.log.str();
        EXPECT_TRUE(target.image == package().firmware);
        EXPECT_EQ(image_bytes_written(second.requests), c.image_bytes_sent);
    }
}

TEST(Transfer, RepliesToOtherRequestsAreSkippedNotTaken)
{
    dfu_target target = dongle_taking_the_package();
    simulated_link link(target);
    // As a dongle delivers what it could not deliver to a host that was killed.
    link.arrives_first = encode_slip_frame(encode_reply(dfu_op::create, dfu_result::success))
                         + encode_slip_frame(encode_reply(dfu_op::execute, dfu_result::operation_not_permitted));

    EXPECT_EQ(transfer_to(link), std::nullopt) << link.log.str();
    EXPECT_TRUE(target.image_complete);
    EXPECT_TRUE(link.requests == requests_of_a_fresh_transfer());
}

TEST(Transfer, FrameThatNeverEndsIsNonsenseAtOnce)
{
    dfu_target target = dongle_taking_the_package();
    simulated_link link(target);
    link.endless_frame_after = static_cast<char>(dfu_op::select);

    EXPECT_EQ(transfer_to(link), nonsense_answer("Select", "a frame longer than 64 bytes"));
    EXPECT_EQ(link.noise_handed_out, 4096u) << "one piece of the stream was enough";
}

// A dongle that sends its reply a byte at a time, `gap` apart; a wait shorter than
// the gap runs out without a byte.
class trickling_link : public serial_link {
public:
    trickling_link(std::string reply, std::chrono::milliseconds gap) : reply_(std::move(reply)), gap_(gap) {}
    void send(std::string_view) override {}
    std::string receive(std::chrono::milliseconds wait) override
    {
        if (reply_.empty() || wait < gap_)
            return {};
        std::this_thread::sleep_for(gap_);
        const std::string byte = reply_.substr(0, 1);
        reply_.erase(0, 1);
        return byte;
    }

private:
    std::string reply_;
    std::chrono::milliseconds gap_;
};

// A reply whose bytes come slowly is taken when it is whole within the request's
// time; when it is not, the dongle answered too slowly, which is not silence.
TEST(Transfer, ReplyThatComesTooSlowlyIsToldApartFromSilence)
{
    const std::string reply = encode_slip_frame(encode_reply(dfu_op::set_prn, dfu_result::success));
    struct slow_case {
        const char* name;
        std::string reply;
        std::chrono::milliseconds gap;
        std::optional<std::string> failure;
    };
    for (const slow_case& c : {slow_case{"a byte every 100 ms", reply, std::chrono::milliseconds(100), std::nullopt},
                               slow_case{"a byte every 700 ms", reply, std::chrono::milliseconds(700),
                                         answered_too_slowly("Set PRN", 2)},
                               slow_case{"nothing", "", std::chrono::milliseconds(0), stopped_answering("Set PRN", 2)}}) {
        SCOPED_TRACE(c.name);
        trickling_link link(c.reply, c.gap);
        std::optional<std::string> outcome;
        try {
            exchange_request(link, set_prn_request(0), 0);
        } catch (const failure& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.failure);
    }
}

} // namespace
