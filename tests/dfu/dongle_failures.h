#pragma once

// The ways a dongle fails a transfer of the development package's application, one
// row each, shared by every run that shows them: the engine in this process against
// a dfu_target (transfer_test), the programs against the simulated dongle
// (dongle_runs_test) with the engine and with the real nrfutil, and the Windows
// build under Wine (wine_end_to_end_test).

#include "dfu/dfu_target.h"
#include "dfu/dongle_runs.h"
#include "support/program_texts.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Stands in a report for the system's own text for an error, which differs by system.
inline const std::string system_reason = "<system's reason>";

struct dongle_failure {
    std::string name;
    std::vector<std::string> dongle_options;        // the simulated dongle's
    std::function<void(dfu_target&)> in_process;    // the same fault on a dfu_target; none where a port alone shows it
    std::string report;                             // the engine's sentence
    std::size_t image_bytes_received;
    std::string nrfutil_error;                      // in what the real nrfutil writes; empty where it is not run
    bool under_wine;                                // the Windows build is run against it too
};

inline std::vector<dongle_failure> dongle_failures()
{
    const auto taking_the_package = [](std::vector<std::string> fault) {
        fault.insert(fault.begin(), {"--hw-version", development_package_hw_version});
        return fault;
    };
    return {
        {"the package's hardware version is not the dongle's",
         {"--hw-version", "52"},
         [](dfu_target& t) { t.behaviour.hw_version = 52; },
         other_hardware_refusal,
         0,
         "Extended Error 0x06: The hardware version of the device does not match",
         true},
        {"the image arrives damaged",
         taking_the_package({"--extended-error", "data-execute=0C"}),
         [](dfu_target& t) {
             t.behaviour.extended_error_step = dfu_step::data_execute;
             t.behaviour.extended_error = dfu_extended_error::verification_failed;
         },
         hash_mismatch_refusal,
         4096,
         "Extended Error 0x0C: The hash of the received firmware image does not match",
         false},
        {"the CRC does not match what was sent",
         taking_the_package({"--wrong-crc", "data"}),
         [](dfu_target& t) { t.behaviour.wrong_crc = dfu_object::data; },
         received_damaged("firmware", "CRC 0xAE5B4A3D at offset 4096, 0xAE5B4A3C at 4096 sent"),
         4096,
         "Failed to send firmware",
         false},
        {"the dongle goes silent mid-transfer",
         taking_the_package({"--silent-after", "100000"}),
         [](dfu_target& t) { t.behaviour.silent_after = 100000; },
         stopped_answering("Calculate CRC", 2),
         100352, // the 98th write of 1024 bytes, the one that passes 100000, is the last it takes
         "Did not receive checksum response from DFU target",
         true},
        {"the dongle is unplugged mid-transfer",
         taking_the_package({"--unplug-after", "100000"}),
         nullptr,
         gone_port_failure(system_reason),
         100352,
         "",
         true},
        {"the dongle sends a frame that never ends",
         taking_the_package({"--endless-frame-after", "100000"}),
         nullptr,
         nonsense_answer("Calculate CRC", "a frame longer than 64 bytes"),
         102400,
         "",
         false},
        {"the dongle answers noise",
         taking_the_package({"--garbage-after", "100000"}),
         nullptr,
         nonsense_answer("Calculate CRC", "it starts with 0xFF, not 0x60"),
         102400, // writes are not answered: the object is whole before the noise
         "",
         false},
    };
}

// `report` with `reason` in place of system_reason.
inline std::string with_system_reason(std::string report, const std::string& reason)
{
    if (const std::size_t at = report.find(system_reason); at != std::string::npos)
        report.replace(at, system_reason.size(), reason);
    return report;
}
