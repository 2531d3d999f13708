// The flasher as a user runs it right after plugging the dongle in: the dongle's
// port, new, is held by another program for a moment (ModemManager probing it)
// just as the user answers the question. The run goes on as if the port had been
// free, without a line more.

#include "dfu/dongle_runs.h"
#include "platform/file_descriptor.h"
#include "support/program_texts.h"
#include "support/scoped_temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(PortGrace, FlasherOpensTheNewPortThatIsBusyForASecondWhenTheUserAnswers)
{
    if (const auto why = isolation_unavailable())
        GTEST_SKIP() << *why;
    const scoped_temp_dir base;
    const isolated_setup setup = setup_for_restarting_transfer(XELT_FLASHER_PATH, base.path(), tool_on_path::none);
    isolated_program flasher(setup);
    ASSERT_TRUE(flasher.wait_for_output(retry_question));

    std::vector<std::string> options = restarting_dongle_options(base.path());
    options.insert(options.end(), {"--hw-version", development_package_hw_version});
    simulated_dongle dongle(SIMULATED_DONGLE_PATH, options, base.path() / "dongle.log");
    const fs::path node = base.path() / "dev" / "ttyACM0";
    for (int waited = 0; !fs::is_symlink(node) && waited < 200; ++waited)
        std::this_thread::sleep_for(10ms);
    const file_descriptor probe(open(fs::read_symlink(node).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_EQ(flock(probe.get(), LOCK_EX | LOCK_NB), 0);
    flasher.send("y\n");
    ASSERT_TRUE(flasher.wait_for_output(use_port("/dev/ttyACM0")));
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(flock(probe.get(), LOCK_UN), 0);

    const auto ending = flasher.finish();

    const std::size_t asked = ending.output.find(retry_question);
    ASSERT_NE(asked, std::string::npos) << ending.output;
    EXPECT_EQ(ending.output.substr(0, banner.size() + version_line("1.8.5").size() + missing_dongle_warning.size()),
              banner + version_line("1.8.5") + missing_dongle_warning);
    EXPECT_EQ(ending.output.substr(asked),
              retry_question + retrying + use_port("/dev/ttyACM0") + device_programmed)
        << read_file(base.path() / "dongle.log");
    EXPECT_EQ(ending.exit_status, 0);
    EXPECT_TRUE(dongle.stop());
}

} // namespace
