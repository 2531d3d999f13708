#pragma once

// The texts that the programs, and the stand-in nrfutil, show the user: written
// once here for every test that checks a transcript.

#include <cstddef>
#include <string>
#include <vector>

// How the programs refuse the firmware package `package` whose application image
// `bin` has not the SHA-256 that its init packet `dat` gives: the fault, and the
// whole sentence.
inline std::string unmatched_hash_fault(const std::string& bin, const std::string& dat)
{
    return "has an application image '" + bin + "' whose SHA-256 is not the one its init packet '" + dat + "' gives";
}

inline std::string unmatched_hash_refusal(const std::string& package, const std::string& bin, const std::string& dat)
{
    return "the firmware package '" + package + "' " + unmatched_hash_fault(bin, dat)
           + "; make the package again with nrfutil pkg generate";
}

// How the programs refuse a package whose application image `bin`, by its init
// packet `dat`, does not run on the SoftDevice of FWID `fwid` ("0x0100") that its
// `softdevice` image ("a SoftDevice image 'sd.bin'") brings: `sd_req` is the
// application's list ("sd_req 0xCA, 0xB6", "no sd_req").
inline std::string unaccepted_softdevice_fault(const std::string& bin, const std::string& dat,
                                               const std::string& softdevice, const std::string& sd_req,
                                               const std::string& fwid)
{
    return "has an application image '" + bin + "' whose init packet '" + dat
           + "' does not accept the SoftDevice that the package brings in " + softdevice + " (" + sd_req
           + "; the SoftDevice's FWID is " + fwid
           + "): the dongle would take that SoftDevice, then refuse the application and be left without one; make "
             "the package again with nrfutil pkg generate --sd-id " + fwid;
}

inline const std::string banner = "Start Firmware-Flasher for XELT-Dongle\n";

inline std::string version_line(const std::string& version)
{
    return "Flashing Firmware-Version: " + version + "\n";
}

// The warning about the missing dongle, up to its list of ports.
inline const std::string missing_dongle_warning = "\n"
                                                  "[WARNING] No dongle in update mode detected.\n"
                                                  "Please make sure the dongle is connected and reseted in update mode.\n"
                                                  "Available Ports:\n";

// A line of that list; `number` counts from 1.
inline std::string port_line(std::size_t number, const std::string& device, const std::string& description)
{
    return "[" + std::to_string(number) + "] " + device + " - " + description + "\n";
}

inline const std::string retry_question = "Would you like to try again? (y/n): ";
inline const std::string retrying = "\nRetrying...\n\n";
inline const std::string declined = "Aborted by user.\n";
inline const std::string no_reply = "\nAborted: no reply (end of input).\n";

inline std::string use_port(const std::string& port)
{
    return "Use Port: " + port + "\n";
}

// Lead the report of a failure in the package phase and in the flashing phase.
inline const std::string no_firmware_error = "[Error: No firmware found] ";
inline const std::string flashing_error = "[Error while flashing procedure] ";

inline const std::string pause_prompt = "\nPress Enter to finish...";
inline const std::string device_programmed = "Device programmed.\n";
// How xelt_dfu's usage text begins, for any command line it does not take.
inline const std::string xelt_dfu_usage =
    "Usage: xelt_dfu dfu usb-serial -pkg ZIP (-p PORT | --all | -snr SERIAL[,SERIAL...]) [-t SECONDS] [--json]\n"
    "       xelt_dfu device list [-p PORT] [--json]\n"
    "       xelt_dfu pkg display ZIP\n"
    "       xelt_dfu version\n";
// How xelt_dfu leads a failure on standard error.
inline const std::string xelt_dfu_error = "Error: ";
// Why xelt_dfu refuses -t 0, after its usage text.
inline const std::string zero_timeout_refusal =
    "-t takes at least 1 second: the dongle needs time to restart between images";

// The stand-in nrfutil's lines: when it starts, and when it waits for a signal.
inline const std::string standin_running = "stand-in nrfutil running\n";
inline const std::string standin_waiting = "stand-in nrfutil waiting\n";

// What the programs tell the user to do about a failure, after its sentence and "; ".
inline const std::string reset_and_try_again = "reset the dongle into update mode and try again";
inline const std::string reset_and_run_again = "reset the dongle into update mode and run the program again";
inline const std::string plug_in_and_try_again = "plug the dongle in, reset it into update mode and try again";
inline const std::string use_package_for_dongle = "use the package made for this dongle";
inline const std::string use_package_for_xelt_dongle = "use the package made for the XELT dongle";

// How the engine reports a dongle's refusals and failures during a transfer.
inline const std::string other_hardware_refusal = "the package is for other hardware than this dongle; "
                                                  + use_package_for_xelt_dongle
                                                  + " (result 0x0B, extended error 0x06)";
inline const std::string hash_mismatch_refusal =
    "the firmware arrived damaged or is not the one the package describes (its hash does not match); "
    + reset_and_try_again + " (result 0x0B, extended error 0x0C)";
inline const std::string out_of_order_refusal =
    "the dongle refused a step of the update out of order; " + reset_and_try_again;
inline const std::string step_failed_refusal =
    "the dongle could not carry out a step of the update; " + reset_and_try_again;
// Every result code and extended error a bootloader refuses a request with, and the
// engine's whole text for it (codes it does not know included).
struct refusal_text {
    unsigned result;
    unsigned extended; // with result 0x0B
    std::string text;
};
inline const std::vector<refusal_text> refusal_texts{
    {0x02, 0, "the dongle's bootloader does not know a request of this update; it may need a newer bootloader "
              "(result 0x02)"},
    {0x03, 0, "the dongle refused a request of this update as malformed; " + reset_and_try_again + " (result 0x03)"},
    {0x04, 0, "the firmware does not fit into the dongle's memory (result 0x04)"},
    {0x05, 0, "the dongle refused the package's init packet: it is damaged or signed with a key this dongle does "
              "not accept; " + use_package_for_dongle + " (result 0x05)"},
    {0x07, 0, "the dongle refused a request of this update as malformed; " + reset_and_try_again + " (result 0x07)"},
    {0x08, 0, out_of_order_refusal + " (result 0x08)"},
    {0x0A, 0, step_failed_refusal + " (result 0x0A)"},
    {0x06, 0, "the dongle refused the update with a result this program does not know; " + reset_and_try_again
                  + " (result 0x06)"},
    {0x0B, 0x04, "the dongle refused the package's init packet as invalid; " + use_package_for_dongle
                     + " (result 0x0B, extended error 0x04)"},
    {0x0B, 0x05, "the dongle refused the firmware's version: it holds a newer one (result 0x0B, extended error 0x05)"},
    {0x0B, 0x06, other_hardware_refusal},
    {0x0B, 0x07, "the package needs a SoftDevice that the dongle does not have (result 0x0B, extended error 0x07)"},
    {0x0B, 0x08, "the package is not signed, and the dongle takes signed packages only (result 0x0B, extended "
                 "error 0x08)"},
    {0x0B, 0x09, "the package is signed or hashed in a way the dongle does not support (result 0x0B, extended "
                 "error 0x09)"},
    {0x0B, 0x0A, "the dongle could not check the firmware's hash; " + reset_and_try_again
                     + " (result 0x0B, extended error 0x0A)"},
    {0x0B, 0x0B, "the package is signed or hashed in a way the dongle does not support (result 0x0B, extended "
                 "error 0x0B)"},
    {0x0B, 0x0C, hash_mismatch_refusal},
    {0x0B, 0x0D, "the firmware does not fit into the dongle's free flash memory (result 0x0B, extended error 0x0D)"},
    {0x0B, 0x01, "the dongle refused the update; " + reset_and_try_again + " (result 0x0B, extended error 0x01)"},
    {0x0B, 0xFF, "the dongle refused the update; " + reset_and_try_again + " (result 0x0B, extended error 0xFF)"},
};

// `what` ("firmware", "init packet") with the CRC the dongle gave and the one sent, and where.
inline std::string received_damaged(const std::string& what, const std::string& crcs)
{
    return "the dongle received the " + what + " damaged; check the USB cable, " + reset_and_try_again + " (" + crcs
           + ")";
}
inline std::string stopped_answering(const std::string& request, int seconds)
{
    return "the dongle stopped answering (no reply to " + request + " within " + std::to_string(seconds) + " s); "
           + reset_and_try_again;
}
inline std::string answered_too_slowly(const std::string& request, int seconds)
{
    return "the dongle answered too slowly (its reply to " + request + " was not whole within "
           + std::to_string(seconds) + " s); " + reset_and_try_again;
}
inline std::string nonsense_answer(const std::string& request, const std::string& why)
{
    return "the dongle's answer to " + request + " makes no sense (" + why + "); " + reset_and_try_again;
}
// `reason` is the system's text for the error.
inline std::string gone_port_failure(const std::string& reason)
{
    return "the dongle's port went away during the transfer (" + reason + "); " + plug_in_and_try_again;
}
inline std::string not_in_update_mode(const std::string& description)
{
    return "not a dongle in update mode (described as \"" + description + "\"), so nothing was sent to it; "
           + reset_and_try_again;
}
inline std::string gone_while_asked(const std::string& reason)
{
    return "the dongle's port went away while it was asked what it holds (" + reason + "); " + plug_in_and_try_again;
}
inline std::string missing_port_failure(const std::string& port, const std::string& reason)
{
    return "cannot open the port " + port + ": it is not there (" + reason + "); " + plug_in_and_try_again;
}

// What the engine shows between the images of a package of several: while the
// dongle restarts after its `part` update, and when it does not come back in
// update mode (`why`).
inline std::string waiting_for_restart(const std::string& part)
{
    return "Waiting for the dongle to restart after its " + part + " update...\n";
}
inline const std::string waiting_after_softdevice = waiting_for_restart("SoftDevice and bootloader");
// xelt_dfu's plain lines for a dongle chosen by --all or -snr: its serial number
// and port, then what happens (`what` ends with its line break), such as an image
// (by its label, "SoftDevice+bootloader") being sent.
inline std::string dongle_line(const std::string& serial_number, const std::string& port, const std::string& what)
{
    return serial_number + " " + port + ": " + what;
}
inline std::string sending_image(const std::string& label)
{
    return "sending the " + label + "\n";
}
inline std::string image_sent(const std::string& label)
{
    return label + " sent\n";
}
inline const std::string back_in_update_mode = "back in update mode\n";
// Two ports in update mode with the dongle's serial number.
inline std::string ambiguous_serial_number(const std::string& serial_number, const std::string& first,
                                           const std::string& second)
{
    return "the serial number " + serial_number + " is ambiguous: the ports " + first + " and " + second
           + " are in update mode with it, and nothing was sent to either; unplug the other device, "
           + reset_and_try_again;
}
inline std::string did_not_come_back(const std::string& part, const std::string& why)
{
    return "the dongle did not come back in update mode after its " + part + " update (" + why + "); "
           + reset_and_run_again;
}
