/*
 * Helpers for test runs against the simulated dongle: finding nrfutil's virtual environment or why
 * it is missing, reading a package's parts with Python's zipfile, rebuilding a multi-image package
 * with another sd_req, comparing what a dongle recorded with a package, owning the simulator
 * process, and building isolated machine setups and fixture options. simulated_dongle takes its
 * port from the simulator's first output line, and its stop() finishes the process once and keeps
 * the result; the destructor calls stop(). Both transfer setups go through setup_for_machine,
 * which makes the directories under base that the run needs.
 */
#include "dfu/dongle_runs.h"

#include "support/init_packet.h"
#include "support/scoped_temp_dir.h"
#include "support/sysfs_fixture.h"
#include "support/zip_writer.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

std::filesystem::path nrfutil_venv()
{
    // The path is fixed when this file is compiled, so every caller sees the same directory.
    return NRFUTIL_VENV;
}

std::optional<std::string> real_nrfutil_unavailable()
{
    // Isolation is checked first, so its reason is the one given when both are missing.
    if (const auto why = isolation_unavailable())
        return why;
    return nrfutil_unavailable();
}

std::optional<std::string> nrfutil_unavailable()
{
    // The marker file "installed" inside the environment means ready; otherwise the reason is read
    // from the sibling file named after the environment plus ".unavailable".
    if (fs::exists(nrfutil_venv() / "installed"))
        return std::nullopt;
    std::string reason = read_file(nrfutil_venv().string() + ".unavailable");
    // Trailing newlines are dropped so the reason ends the sentence; an empty reason falls back to
    // saying the installer has not run.
    while (!reason.empty() && reason.back() == '\n')
        reason.pop_back();
    return "nrfutil is not installed in " + nrfutil_venv().string() + ": "
           + (reason.empty() ? "scripts/install-nrfutil has not run" : reason);
}

package_parts read_package_parts(const fs::path& zip, const fs::path& scratch, const std::string& image)
{
    // The script's sys.argv[1] is the zip, [2] and [3] the output copies, [4] the manifest key; a
    // missing key or file makes Python exit nonzero.
    const process_ending ending = run_process(
        {"/usr/bin/python3", "-c",
         "import json, sys, zipfile\n"
         "package = zipfile.ZipFile(sys.argv[1])\n"
         "parts = json.loads(package.read('manifest.json'))['manifest'][sys.argv[4]]\n"
         "open(sys.argv[2], 'wb').write(package.read(parts['dat_file']))\n"
         "open(sys.argv[3], 'wb').write(package.read(parts['bin_file']))\n",
         zip.string(), (scratch / "expected.dat").string(), (scratch / "expected.bin").string(), image});
    if (ending.exit_status != 0)
        throw std::runtime_error("cannot read the parts of " + zip.string() + " with Python");
    // The copies have fixed names in scratch, so each call overwrites the last; the bytes are read
    // into memory before returning.
    return {read_file(scratch / "expected.dat"), read_file(scratch / "expected.bin")};
}

std::string package_with_application_sd_req(const fs::path& zip, const fs::path& scratch,
                                            const std::vector<std::uint32_t>& sd_req)
{
    // Both reads share the scratch copies, which is harmless because each result is already in
    // memory before the next read.
    const package_parts softdevice_bootloader = read_package_parts(zip, scratch, "softdevice_bootloader");
    const package_parts application = read_package_parts(zip, scratch);
    // Only sd_req changes; the application's init packet is decoded and encoded again, and the
    // entries take the fixed names sd_bl.* and app.* whatever the original package called them.
    init_packet packet = parse_init_packet(application.init_packet);
    packet.sd_req = sd_req;
    return make_zip({{"manifest.json", R"({"manifest": {"softdevice_bootloader": {"bin_file": "sd_bl.bin",
                                           "dat_file": "sd_bl.dat"}, "application": {"bin_file": "app.bin",
                                           "dat_file": "app.dat"}}})"},
                     {"sd_bl.bin", softdevice_bootloader.image},
                     {"sd_bl.dat", softdevice_bootloader.init_packet},
                     {"app.bin", application.image},
                     {"app.dat", encode_init_packet(packet)}});
}

namespace {

std::string listed(const std::vector<std::string>& names)
{
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : ", ") + name;
    return "(" + list + ")";
}

std::string difference_in(const std::string& image, const std::string& part, const std::string& recorded,
                          const std::string& sent)
{
    if (recorded == sent)
        return "";
    // Only sizes are reported, so images of equal length that differ read as "(4096 bytes, not
    // 4096)".
    return image + ": the dongle recorded another " + part + " than the package's (" + std::to_string(recorded.size())
           + " bytes, not " + std::to_string(sent.size()) + ")\n";
}

} // namespace

std::string differences_from_package(const fs::path& recorded, const fs::path& package,
                                     const std::vector<image_recorded_as>& recorded_as, const fs::path& scratch)
{
    std::vector<std::string> expected_files;
    // Each recorded name stands for two files: "1-softdevice_bootloader" expects
    // 1-softdevice_bootloader.bin and .dat. Both lists are sorted so the order in which names_in
    // lists them does not matter.
    for (const auto& [image, name] : recorded_as)
        expected_files.insert(expected_files.end(), {name + ".bin", name + ".dat"});
    std::sort(expected_files.begin(), expected_files.end());
    std::vector<std::string> files = names_in(recorded);
    std::sort(files.begin(), files.end());

    std::string differences;
    // A wrong file list is noted, and the per-image comparison still runs.
    if (files != expected_files)
        differences += "the dongle recorded " + listed(files) + ", not " + listed(expected_files) + "\n";
    for (const auto& [image, name] : recorded_as) {
        const package_parts sent = read_package_parts(package, scratch, image);
        differences += difference_in(image, "init packet", read_file(recorded / (name + ".dat")), sent.init_packet);
        differences += difference_in(image, "image", read_file(recorded / (name + ".bin")), sent.image);
    }
    return differences;
}

namespace {

// In a session of its own, which a simulator that holds its port as its
// controlling terminal (--port-link) leads.
process_options in_a_session_of_its_own(const fs::path& log)
{
    process_options options = errors_to(log);
    options.new_session = true;
    return options;
}

std::vector<std::string> command_of(const fs::path& program, const std::vector<std::string>& options)
{
    std::vector<std::string> command{program.string()};
    command.insert(command.end(), options.begin(), options.end());
    return command;
}

} // namespace

simulated_dongle::simulated_dongle(const fs::path& program, const std::vector<std::string>& options,
                                   const fs::path& log)
    : process_(becoming(command_of(program, options)), in_a_session_of_its_own(log))
{
    // The simulator prints its port path as its first line; an empty line means it ended before
    // serving.
    port_ = process_.first_line();
    if (port_.empty()) {
        // The constructor is about to throw, so the destructor will not run; stopping here
        // finishes the process.
        stop();
        throw std::runtime_error("the simulated dongle did not start: " + read_file(log));
    }
}

simulated_dongle::~simulated_dongle()
{
    stop();
}

bool simulated_dongle::says(const std::string& text)
{
    return process_.wait_for_output(text);
}

bool simulated_dongle::serve_next_host()
{
    // The simulator reads this line on its standard input and answers "serving again" once it
    // serves a new host.
    process_.send("host gone\n");
    return says("serving again\n");
}

bool simulated_dongle::stop()
{
    // The first finish's outcome is cached, so later calls, the destructor's included, return it
    // without finishing again.
    if (!ended_well_)
        ended_well_ = process_.finish().exit_status == 0;
    return *ended_well_;
}

namespace {

// The machine with the usual other serial ports: the fixture's directories under
// `base`, and the program's environment.
isolated_setup setup_for_machine(const fs::path& program, const fs::path& base, tool_on_path tool,
                                 std::vector<fixture_tty> ttys)
{
    // The directories must exist before write_sysfs_fixture writes into base/sys.
    for (const char* dir : {"sys", "work", "temp", "bin", "scratch"})
        fs::create_directories(base / dir);
    write_sysfs_fixture(base / "sys", ttys);

    isolated_setup setup;
    setup.program = program;
    setup.working_directory = base / "work";
    // With tool_on_path::none, PATH starts at base/bin, which nothing fills, so the program finds
    // no DFU tool; with the real nrfutil, the environment's bin comes first.
    const fs::path tools = tool == tool_on_path::real_nrfutil ? nrfutil_venv() / "bin" : base / "bin";
    setup.environment = {"PATH=" + tools.string() + ":/usr/bin:/bin",
                         "TMPDIR=" + (base / "temp").string(), "LANG=C.UTF-8"};
    setup.sysfs = base / "sys";
    setup.scratch = base / "scratch";
    setup.port_nodes = {"ttyS0", "ttyUSB0"};
    return setup;
}

} // namespace

isolated_setup setup_for_transfer(const fs::path& program, const fs::path& port, const fs::path& base,
                                  tool_on_path tool)
{
    std::vector<fixture_tty> ttys = machine_without_dongle();
    ttys.push_back(dongle_tty("ttyACM0"));
    isolated_setup setup = setup_for_machine(program, base, tool, ttys);
    // In the namespace, /dev/ttyACM0 is the simulator's pseudo-terminal, matching the dongle tty
    // added to the fixture above.
    setup.bound_port_nodes = {{"ttyACM0", port}};
    return setup;
}

isolated_setup setup_for_restarting_transfer(const fs::path& program, const fs::path& base, tool_on_path tool)
{
    // No dongle appears in this fixture; a simulator given restarting_dongle_options(base) adds
    // its own under base/dev and base/sys.
    isolated_setup setup = setup_for_machine(program, base, tool, machine_without_dongle());
    fs::create_directories(base / "dev");
    setup.live_dev = base / "dev";
    return setup;
}

std::vector<std::string> restarting_dongle_options(const fs::path& base)
{
    return dongle_options_in_fixture(base, "ttyACM0", simulated_dongle_serial_number);
}

std::vector<std::string> dongle_options_in_fixture(const fs::path& base, const std::string& port_name,
                                                   const std::string& serial_number)
{
    // Creating the directories is harmless when they exist, so every dongle of a tray can call
    // this for the same base.
    fs::create_directories(base / "dev");
    fs::create_directories(base / "sys");
    return {"--fixture-dev", (base / "dev").string(), "--fixture-sys", (base / "sys").string(), "--port-name",
            port_name, "--serial-number", serial_number};
}

std::vector<std::unique_ptr<simulated_dongle>> start_tray_in_fixture(const fs::path& simulator, const fs::path& base,
                                                                      int count, const std::vector<std::string>& options)
{
    std::vector<std::unique_ptr<simulated_dongle>> dongles;
    for (int i = 0; i < count; ++i) {
        std::vector<std::string> all =
            dongle_options_in_fixture(base, "ttyACM" + std::to_string(i), tray_serial_number(i));
        // Caller options go after the fixture's, one set per dongle, each with its own port name
        // and log.
        all.insert(all.end(), options.begin(), options.end());
        dongles.push_back(std::make_unique<simulated_dongle>(simulator, all,
                                                             base / ("dongle" + std::to_string(i) + ".log")));
    }
    return dongles;
}

std::string tray_serial_number(int index)
{
    const std::string number = std::to_string(index + 1);
    // Numbers are padded to two digits: index 0 gives "1", so "E1D0C0FFEE01"; index 9 gives
    // "E1D0C0FFEE10"; from index 99 on there is no padding and three digits follow.
    return "E1D0C0FFEE" + std::string(number.size() < 2 ? 1 : 0, '0') + number;
}
