/*
 * Lists the dongles on the serial ports, or what one named port is, as text lines or as one JSON
 * array. list_devices takes the system's port list, lets ports_to_list choose the ports to ask,
 * and asks them all at once through ask_dongles. Each ask_dongle call turns every failure into a
 * listed_dongle with a state and a sentence, so one dongle's trouble never stops the listing. A
 * named port that is not the dongle in update mode gets no request and is added at the end as its
 * own entry. dongle_line and dongle_json render each entry from its state and from what its
 * bootloader reported.
 */
#include "dfu/device_list.h"

#include "dfu/json_text.h"
#include "platform/parallel.h"
#include "platform/serial_link.h"
#include "platform/serial_link_failures.h"
#include "ports/dongle_ports.h"
#include "ports/port_list.h"
#include "shared/remedies.h"
#include "shared/text.h"

#include <algorithm>
#include <functional>
#include <ostream>

namespace {

// Starts as an asked dongle with empty versions; each catch overwrites only the outcome and the
// problem, so a failure still keeps the port and the serial number.
listed_dongle ask_dongle(const port_info& port)
{
    listed_dongle dongle{port.device, port.serial_number, {}, listed_dongle::state::asked, {}};
    try {
        // A busy port is caught apart from the other failures because it gets a state of its own,
        // which the text and the JSON both report.
        dongle.versions = ask_versions(*open_serial_link(port.device));
    } catch (const port_busy& busy) {
        dongle.outcome = listed_dongle::state::busy;
        dongle.problem = busy.what();
    } catch (const port_gone& gone) {
        // Nothing was being transferred: the dongle was being asked.
        dongle.outcome = listed_dongle::state::failed;
        // A vanished port gets a sentence of its own because the reason alone would not say that
        // nothing was being written; the remedy then tells the user what to do.
        dongle.problem = "the dongle's port went away while it was asked what it holds (" + gone.reason + "); "
                         + remedy::plug_in_and_try_again;
    } catch (const std::exception& error) {
        // Any other failure, from opening the port or from the requests, is listed with its own
        // message as the problem.
        dongle.outcome = listed_dongle::state::failed;
        dongle.problem = error.what();
    }
    return dongle;
}

std::string kibibytes(std::uint32_t bytes)
{
    // Integer division rounds down: 1048576 bytes gives "1024 KiB", while 1000 bytes gives "0
    // KiB".
    return std::to_string(bytes / 1024) + " KiB";
}

std::string images_text(const std::optional<std::vector<firmware_version>>& images)
{
    // Without any image report nothing is known. With one, only a missing bootloader reads
    // "unknown", because a dongle always has one; a missing SoftDevice or application reads
    // "none".
    if (!images)
        return "bootloader unknown, SoftDevice unknown, application unknown";
    const auto bootloader = image_of_type(*images, held_image_type::bootloader);
    const auto softdevice = image_of_type(*images, held_image_type::softdevice);
    const auto application = image_of_type(*images, held_image_type::application);
    return "bootloader " + (bootloader ? std::to_string(bootloader->version) : "unknown") + ", SoftDevice "
           + (softdevice ? softdevice_version_text(softdevice->version) : "none") + ", application "
           + (application ? std::to_string(application->version) + " (" + std::to_string(application->length)
                                + " bytes)"
                          : "none");
}

std::string hardware_text(const std::optional<hardware_version>& hardware)
{
    // Hardware the bootloader did not report reads "hardware unknown" rather than leaving the line
    // short.
    if (!hardware)
        return "hardware unknown";
    return chip_name(hardware->part) + " " + chip_variant_name(hardware->variant) + " with "
           + kibibytes(hardware->flash_size) + " flash and " + kibibytes(hardware->ram_size) + " RAM";
}

std::string dongle_line(const listed_dongle& dongle)
{
    // The port and the serial number come from the system and pass through printable_text before
    // they reach the terminal; an empty serial number is shown as "(no serial number)".
    const std::string start = printable_text(dongle.port) + " "
                              + (dongle.serial_number.empty() ? "(no serial number)"
                                                              : printable_text(dongle.serial_number));
    // Every state but asked ends the line with the problem sentence; busy also says "busy:" in
    // front of it.
    switch (dongle.outcome) {
    case listed_dongle::state::busy:
        return start + ": busy: " + printable_text(dongle.problem);
    case listed_dongle::state::failed:
    case listed_dongle::state::not_in_update_mode:
        return start + ": " + printable_text(dongle.problem);
    case listed_dongle::state::asked:
        break;
    }
    // Reached only for an asked dongle, whose line then names its images and its hardware.
    return start + ": " + images_text(dongle.versions.images) + ", " + hardware_text(dongle.versions.hardware);
}

// A JSON number is left unquoted, so its text goes in as it is, unlike json_string's values.
std::string number(std::uint32_t value)
{
    return std::to_string(value);
}

// A JSON member for an image the dongle may have: its object, null when it has
// none, and no member when its bootloader did not say.
void add_image(json_members& members, const std::string& name, const dongle_versions& versions, held_image_type type,
               const std::function<json_members(const firmware_version&)>& describe)
{
    // Images that were never reported leave the member out altogether, while an image known to be
    // absent becomes JSON null. Scripts can therefore tell "unknown" from "none".
    if (!versions.images)
        return;
    const auto image = image_of_type(*versions.images, type);
    members.emplace_back(name, image ? json_object(describe(*image)) : json_null);
}

std::string dongle_json(const listed_dongle& dongle)
{
    // Indexed by the enum's value, so the order must match state's declaration: asked is written
    // as "ready".
    static const char* const states[] = {"ready", "busy", "failed", "not_in_update_mode"};
    json_members members{
        {"port", json_string(dongle.port)},
        {"serial_number", dongle.serial_number.empty() ? json_null : json_string(dongle.serial_number)},
        {"state", json_string(states[static_cast<int>(dongle.outcome)])},
    };
    // A dongle that was not asked has no versions to show, so its object ends with the message.
    if (dongle.outcome != listed_dongle::state::asked) {
        members.emplace_back("message", json_string(dongle.problem));
        return json_object(members);
    }
    const dongle_versions& versions = dongle.versions;
    // Each member below is added only when the bootloader reported it, so a script must allow any
    // of them to be missing.
    if (versions.protocol)
        members.emplace_back("protocol", number(*versions.protocol));
    // A dongle always has a bootloader: where the replies do not name it, it did not say.
    if (const auto bootloader = versions.images ? image_of_type(*versions.images, held_image_type::bootloader)
                                                : std::nullopt)
        members.emplace_back("bootloader", json_object({{"version", number(bootloader->version)}}));
    add_image(members, "softdevice", versions, held_image_type::softdevice, [](const firmware_version& image) {
        return json_members{{"version", number(image.version)},
                            {"text", json_string(softdevice_version_text(image.version))}};
    });
    add_image(members, "application", versions, held_image_type::application, [](const firmware_version& image) {
        return json_members{{"version", number(image.version)}, {"size", number(image.length)}};
    });
    if (const auto& hardware = versions.hardware)
        members.emplace_back("hardware", json_object({{"part", json_string(chip_name(hardware->part))},
                                                      {"variant", json_string(chip_variant_name(hardware->variant))},
                                                      {"flash_size", number(hardware->flash_size)},
                                                      {"ram_size", number(hardware->ram_size)},
                                                      {"page_size", number(hardware->page_size)}}));
    return json_object(members);
}

} // namespace

// identify_dongle resolves the name the user gave to the device the port list uses. A name the
// list does not hold (a link, a pseudo-terminal) gives nothing, so that port is asked anyway.
std::optional<listed_dongle> port_not_in_update_mode(const std::vector<port_info>& ports, const std::string& port)
{
    const dongle_identity named = identify_dongle(ports, port);
    const auto listed = std::find_if(ports.begin(), ports.end(),
                                     [&](const port_info& other) { return other.device == named.device; });
    if (listed == ports.end() || is_dongle_in_update_mode(*listed))
        return std::nullopt;
    // The port's description from the system names what the device is instead, so the user can see
    // why nothing was sent to it.
    const std::string what =
        listed->description.empty() ? "a port without a description" : "described as \"" + listed->description + "\"";
    return listed_dongle{listed->device, listed->serial_number, {}, listed_dongle::state::not_in_update_mode,
                         "not a dongle in update mode (" + what + "), so nothing was sent to it; "
                             + remedy::reset_and_try_again};
}

std::vector<port_info> ports_to_list(const std::vector<port_info>& ports, const std::optional<std::string>& port)
{
    // A named port that is not in update mode gives an empty list, so no request goes to it;
    // list_devices adds its entry later.
    if (port) {
        if (port_not_in_update_mode(ports, *port))
            return {};
        const dongle_identity dongle = identify_dongle(ports, *port);
        // Only the device and the serial number are filled in; the middle field is left empty.
        return {{dongle.device, "", dongle.serial_number}};
    }
    return dongles_in_update_mode(ports);
}

std::vector<listed_dongle> ask_dongles(const std::vector<port_info>& ports)
{
    // Sized in advance so that each task writes only its own slot, and the results stay in the
    // order of `ports` whatever order the tasks finish in.
    std::vector<listed_dongle> dongles(ports.size());
    std::vector<std::function<void()>> tasks;
    for (std::size_t i = 0; i < ports.size(); ++i)
        tasks.push_back([&, i] { dongles[i] = ask_dongle(ports[i]); });
    run_in_parallel(tasks);
    return dongles;
}

std::string dongle_list_text(const std::vector<listed_dongle>& dongles)
{
    // Reached with a port given only when that port could not be listed at all; otherwise the
    // named port has an entry of its own.
    if (dongles.empty())
        return "No dongle in update mode found.\n";
    std::string text;
    for (const listed_dongle& dongle : dongles)
        text += dongle_line(dongle) + "\n";
    return text;
}

std::string dongle_list_json(const std::vector<listed_dongle>& dongles)
{
    std::vector<std::string> objects;
    for (const listed_dongle& dongle : dongles)
        objects.push_back(dongle_json(dongle));
    // An empty list still prints "[]", so a script always gets one valid array.
    return json_array(objects) + "\n";
}

void list_devices(const std::optional<std::string>& port, bool as_json, const console& terminal)
{
    const std::vector<port_info> ports = list_serial_ports();
    std::vector<listed_dongle> dongles = ask_dongles(ports_to_list(ports, port));
    // port_not_in_update_mode runs a second time here, and gives the same entry that ports_to_list
    // left out. It goes after the asked dongles, which are then none.
    if (const auto other = port ? port_not_in_update_mode(ports, *port) : std::nullopt)
        dongles.push_back(*other);
    // The flush writes the whole listing before the command returns.
    terminal.out << (as_json ? dongle_list_json(dongles) : dongle_list_text(dongles)) << std::flush;
}
