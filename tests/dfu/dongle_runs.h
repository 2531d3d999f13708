#pragma once

#include "support/isolated_run.h"
#include "support/piped_process.h"
#include "support/sysfs_fixture.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Runs of the program against the simulated dongle, with its built-in DFU engine
// or with the real nrfutil, shared by the transfer tests and the demo.

// Whether a program's output, or a file name, begins or ends so.
inline bool starts_with(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

inline bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Why transfers with the real nrfutil cannot run here (no mount namespaces, or
// nrfutil not installed, with the reason its installer gave), or nothing.
std::optional<std::string> real_nrfutil_unavailable();

// Why nrfutil cannot run here (not installed, with the reason its installer gave), or nothing.
std::optional<std::string> nrfutil_unavailable();

// The virtual environment that scripts/install-nrfutil makes.
std::filesystem::path nrfutil_venv();

// The hardware version of the development package (firmware/make-dev-packages):
// a simulated dongle told this one accepts the package.
inline const std::string development_package_hw_version = "0xDEADBEEF";

// What a DFU package sends to the dongle: the init packet and image of one of its
// images (by its manifest key: application, softdevice_bootloader, ...), read with
// Python's zipfile by the names in its manifest, independently of the program's own
// reader. Uses `scratch` for the copies. Throws when it cannot.
struct package_parts {
    std::string init_packet;
    std::string image;
};
package_parts read_package_parts(const std::filesystem::path& zip, const std::filesystem::path& scratch,
                                 const std::string& image = "application");

// The package of several images `zip` (a SoftDevice+bootloader image, then an
// application: the development package) made again as sd_bl.bin and app.bin, its
// application's init packet asking for the SoftDevices `sd_req`. Uses `scratch` as
// read_package_parts does.
std::string package_with_application_sd_req(const std::filesystem::path& zip, const std::filesystem::path& scratch,
                                            const std::vector<std::uint32_t>& sd_req);

// What differs between the images that a simulated dongle recorded in `recorded`
// (its --record-images) and those of `package`: `recorded_as` names each image of
// the package (by its manifest key) and what the dongle recorded it as
// ("1-softdevice_bootloader"). Empty when the dongle recorded those images and
// nothing else, byte for byte. Uses `scratch` as read_package_parts does.
using image_recorded_as = std::pair<std::string, std::string>;
std::string differences_from_package(const std::filesystem::path& recorded, const std::filesystem::path& package,
                                     const std::vector<image_recorded_as>& recorded_as,
                                     const std::filesystem::path& scratch);

// The simulated dongle (the simulated_dongle program) running on a pseudo-terminal
// of its own, in a session of its own (Ctrl+C on a terminal is for the program
// being demonstrated), until stop() or the owner goes.
class simulated_dongle {
public:
    simulated_dongle(const std::filesystem::path& program, const std::vector<std::string>& options,
                     const std::filesystem::path& log);
    ~simulated_dongle();
    simulated_dongle(const simulated_dongle&) = delete;
    simulated_dongle& operator=(const simulated_dongle&) = delete;

    // The pseudo-terminal's slave, where the dongle's port is.
    const std::filesystem::path& port() const { return port_; }
    // Waits until the simulator has written `text` on its standard output, such as
    // the line that says it stopped at its stop point (--stop-at).
    bool says(const std::string& text);
    // Tells a simulator stopped at its stop point that the killed host has gone; true
    // once it serves the next one.
    bool serve_next_host();
    // Ends the simulator, which writes its records as it goes. True when it ended well.
    bool stop();

private:
    piped_process process_;
    std::filesystem::path port_;
    std::optional<bool> ended_well_;
};

// Which DFU tool the program finds on PATH: none (an empty directory), or the real nrfutil.
enum class tool_on_path { none, real_nrfutil };

// How to run `program` on a machine with the dongle in update mode at /dev/ttyACM0
// (the simulator's `port`) and the usual other serial ports. Makes what it needs
// under `base`: sys, work, temp (TMPDIR), bin and scratch.
isolated_setup setup_for_transfer(const std::filesystem::path& program, const std::filesystem::path& port,
                                  const std::filesystem::path& base, tool_on_path tool);

// How to run `program` on a machine whose dongle comes and goes, as a dongle does
// that resets after a SoftDevice or bootloader: as setup_for_transfer, but the
// namespace's /dev is the directory base/dev, which the simulated dongle changes
// while the program runs, and the sysfs fixture base/sys holds the other serial
// ports. A simulated dongle given restarting_dongle_options(base) shows itself
// there, as ttyACM0 with the serial number simulated_dongle_serial_number, from
// its start.
isolated_setup setup_for_restarting_transfer(const std::filesystem::path& program, const std::filesystem::path& base,
                                             tool_on_path tool);
std::vector<std::string> restarting_dongle_options(const std::filesystem::path& base);
inline const std::string simulated_dongle_serial_number = fixture_tty{}.serial_number;

// The options that show a simulated dongle in that fixture as `port_name` with
// `serial_number`: several dongles share it, each under a name of its own.
std::vector<std::string> dongle_options_in_fixture(const std::filesystem::path& base, const std::string& port_name,
                                                   const std::string& serial_number);

// A tray of `count` dongles in update mode in that fixture, each the simulator
// `simulator`: ttyACM0, ttyACM1, ... with the serial numbers tray_serial_number(0),
// (1), ..., each also told `options` and logging to base/dongleN.log.
std::vector<std::unique_ptr<simulated_dongle>> start_tray_in_fixture(const std::filesystem::path& simulator,
                                                                      const std::filesystem::path& base, int count,
                                                                      const std::vector<std::string>& options);
// The serial number of the dongle `index` of such a tray: E1D0C0FFEE01 for 0.
std::string tray_serial_number(int index);
