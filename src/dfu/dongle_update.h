#pragma once

#include "package/dfu_package.h"
#include "dfu/update_events.h"

#include <chrono>
#include <string>

// How long the engine waits for the dongle to come back in update mode after an
// image that makes it restart, unless told otherwise (nrfutil's -t): a SoftDevice
// takes seconds to be copied into place, and a user may have to replug the dongle.
constexpr std::chrono::seconds default_restart_timeout{60};

// Puts every image of `package` onto the dongle in update mode on `port`, in the
// package's order, each over a connection of its own, as nrfutil 6.1.7 sends them.
// After a SoftDevice or bootloader image, which makes the dongle restart, it sees
// the dongle go and waits up to `restart_timeout` for the same dongle (its USB
// serial number, or its port's name where it has none) to come back in update
// mode, under whatever name. A SoftDevice or bootloader that the dongle holds
// already (it refuses the init packet as not newer, or as not made for the
// SoftDevice it has now) is skipped with a line that says so. Tells `events` each
// image's progress and what happens between the images. Throws a failure with a
// sentence the user can act on otherwise.
void update_dongle(const dfu_package& package, const std::string& port, std::chrono::seconds restart_timeout,
                   update_events& events);
