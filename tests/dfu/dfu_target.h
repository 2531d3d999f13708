#pragma once

#include "support/init_packet.h"
#include "dfu/version_requests.h"
#include "dfu/wire_format.h"
#include "platform/serial_link.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// The target side of the serial DFU protocol as an nRF52 bootloader of the nRF5
// SDK speaks it over USB CDC ACM: requests and answers without their SLIP framing,
// in the wire format the program itself speaks.

// The nRF5 SDK's sizes: the USB transport's MTU and the largest objects it accepts.
constexpr std::uint16_t target_mtu = 2051;
constexpr std::uint32_t command_object_max_size = 512;
constexpr std::uint32_t data_object_max_size = 4096;

// A reply as the bootloader sends it, unframed.
std::string encode_reply(std::uint8_t op, std::uint8_t result, std::string_view payload = {});

// The requests at which the target can be told to answer with an extended error.
enum class dfu_step { command_create, command_execute, data_create, data_execute };

// What the target checks against, and the faults it is told to show.
struct target_behaviour {
    std::uint32_t hw_version = 52;
    std::optional<dfu_step> extended_error_step;  // answer the first such request with
    std::uint8_t extended_error = 0;              // 0x0B and this code
    dfu_object wrong_crc = dfu_object::none;      // CRC answers for this object type are off
    std::optional<std::size_t> silent_after;      // image bytes, after which it answers nothing more
    // Built with the SDK's reduced protocol: Protocol, Hardware and Firmware
    // Version, Ping and Get MTU are "operation not supported".
    bool reduced_protocol = false;
    // The public key (PEM) of a bootloader built with one, as the SDK's secure
    // bootloader is: every init packet must be signed, over its InitCommand, with
    // it. Without one, signatures are required where the bootloader requires them,
    // and not checked.
    std::string public_key_pem;
};

// What is on the dongle, as its bootloader's checks see it. The defaults: an S140
// 7.0.1 SoftDevice, the first bootloader version and a valid application (the
// dongle was reset into update mode by hand).
struct dongle_firmware {
    std::uint32_t softdevice_id = 0xCA;          // the present SoftDevice's FWID; 0: none
    std::uint32_t softdevice_family = 140;       // its id (S140)
    std::uint32_t softdevice_version = 7000001;  // major * 1000000 + minor * 1000 + bugfix
    std::uint32_t bootloader_version = 1;
    bool application_valid = true;
    std::optional<std::uint32_t> application_version; // of an application it received
    // What Firmware Version reports of the SoftDevice (from the end of the MBR) and
    // the application: their sizes.
    std::uint32_t softdevice_size = 0x26000;
    std::uint32_t application_size = 0x1C000;
};

// The dongle's chip as its factory information (FICR) shows it: an nRF52840 with
// 1 MiB of flash in pages of 4 KiB and 256 KiB of RAM.
constexpr hardware_version dongle_chip{0x52840, 0x41414430, 0x100000, 0x40000, 0x1000};

// What the dongle does once it has sent its reply: it goes on; or it resets to put
// the image it completed in place, and comes back in update mode, in update mode
// for a while (the continuation timeout, after which it starts its application),
// or as its application.
enum class dongle_restart { none, update_mode, update_mode_for_a_while, application };

// An image the dongle received whole, its hash checked, and put in place.
struct completed_image {
    std::uint32_t fw_type = application_fw_type;
    std::string init_packet;
    std::string image;
};

struct dfu_target {
    target_behaviour behaviour;
    dongle_firmware firmware;
    std::uint16_t prn = 0;
    unsigned writes_since_receipt = 0;
    dfu_object current = dfu_object::none;   // the type last selected or created
    std::string command_object;
    std::uint32_t command_object_size = 0;
    std::optional<init_packet> accepted_init_packet;
    std::uint32_t image_size = 0;            // of the image the accepted init packet announces
    std::string image;                       // every data byte received, in order
    std::size_t executed_image_size = 0;     // of it, the part in executed objects
    // The size of the data object created last; 0 once it is executed, as the
    // bootloader keeps it: an Execute needs this many bytes since the executed part.
    std::uint32_t data_object_size = 0;
    std::size_t data_creates = 0;            // Create requests for data objects taken
    std::size_t writes_in_object = 0;        // Write requests since the last Create
    bool image_complete = false;             // all of the image received and its hash checked
    bool extended_error_given = false;
    bool silent = false;
    std::vector<completed_image> completed_images;
    dongle_restart restart_after_reply = dongle_restart::none;
};

// The target's answer to one request, or nothing when it gives none (writes, or
// once it has gone silent). Says what it did, a line at a time, on `log`.
std::optional<std::string> answer_request(dfu_target& target, std::string_view request, std::ostream& log);

// The target after a reset, as its bootloader starts again: what is on the dongle
// stays, the progress of an update is gone, and its init packet with it (a
// bootloader keeps it only while it has not received its image).
void restart_target(dfu_target& target);

// The image type's name as a package's manifest gives it ("softdevice_bootloader").
std::string fw_type_name(std::uint32_t fw_type);

// What is on the dongle, in a line: "SoftDevice 0x0100 (version 7002000), bootloader
// version 2, a valid application".
std::string describe_firmware(const dongle_firmware& firmware);

// The step's name on the simulator's command line ("command-execute", ...); nothing for an unknown name.
std::optional<dfu_step> dfu_step_named(std::string_view name);

// A point of a transfer at which its host is killed: the request there is the last
// that the target takes from that host.
struct stop_point {
    std::uint8_t op = 0;
    dfu_object object = dfu_object::none;
    std::size_t object_number = 1; // of a data object: the how-manieth created
    std::size_t writes = 0;        // of a Write: the how-manieth of its object
    bool frame_cut = false;        // the host was killed in the middle of sending its next Write
};

// The point's name on the simulator's command line: command-create, command-write:K,
// command-crc, command-execute, data-create:N, data-write:N:K, data-crc:N,
// data-execute:N (the Nth data object, the Kth write of the object), and
// data-write-cut:N:K (after the Kth write, the host was killed while it sent the
// next one); nothing for another name.
std::optional<stop_point> stop_point_named(std::string_view name);

// Whether `request`, which the target has just answered, is at `stop`.
bool is_at(const stop_point& stop, const dfu_target& target, std::string_view request);

// The target behind a serial link in this process: each request reaches it at once,
// and its answer waits to be received. A link for the plain cases; the transfer's
// own tests use one that can also be told to fail.
class target_link : public serial_link {
public:
    explicit target_link(dfu_target& target) : target_(target) {}
    void send(std::string_view bytes) override;
    std::string receive(std::chrono::milliseconds wait) override;

    std::vector<std::string> requests;  // unframed, as the target took them
    std::ostringstream log;             // what the target said it did

private:
    dfu_target& target_;
    slip_reader reader_;
    std::string answers_;
};
