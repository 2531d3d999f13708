#pragma once

#include "package/dfu_package.h"
#include "platform/console.h"

#include <cstddef>
#include <memory>
#include <string>

// What the update of one dongle tells as it goes, to the one place that shows it:
// one dongle's bar on the console, a line per dongle of several, or JSON events.
// The update runs the same whoever listens.
class update_events {
public:
    virtual ~update_events() = default;
    virtual void image_started(const package_image& image) = 0;
    // Bytes of the image the dongle holds, of `total`.
    virtual void image_progress(std::size_t done, std::size_t total) = 0;
    // The image is over: sent whole, or not (refused, failed).
    virtual void image_ended(bool sent) = 0;
    // The dongle holds the image already; `line` says so.
    virtual void image_skipped(image_kind kind, const std::string& line) = 0;
    // The dongle restarts after the image; `line` says the update waits for it.
    virtual void restart_awaited(image_kind kind, const std::string& line) = 0;
    // The dongle is back in update mode on `port`.
    virtual void dongle_back(const std::string& port) = 0;
};

// The width of the package's widest image label, to which the labels are padded.
std::size_t widest_label(const dfu_package& package);

// One dongle's update on the console, as a person at a terminal follows it: a bar
// per image labelled with what the image is (labels as wide as the package's
// widest), drawn in place on a terminal and not at all elsewhere, and the lines
// between the images.
std::unique_ptr<update_events> console_events(const dfu_package& package, const console& terminal);
