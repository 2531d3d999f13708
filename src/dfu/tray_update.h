#pragma once

#include "dfu/dongle_selection.h"
#include "package/dfu_package.h"
#include "platform/console.h"

#include <chrono>

// How the update of several dongles shows itself: on the console (a line per
// dongle redrawn in place on a terminal, plain lines at each image's start and end
// elsewhere, then a line per dongle with its outcome), or as JSON events, one
// object a line, for a script (docs/scripts.md).
enum class tray_output { console, json_events };

// Updates every dongle of `selection` with `package`, all at once, each over its
// own connections and followed across its restarts by its own serial number as
// update_dongle follows one dongle. One dongle's failure does not stop the others.
// Throws a failure once all have ended when any was not programmed, or when there
// was no dongle to update.
void update_dongles(const dfu_package& package, const dongle_selection& selection,
                    std::chrono::seconds restart_timeout, const console& terminal, tray_output output);
