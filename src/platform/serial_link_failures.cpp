/*
 * Builds each of the link's failures from the port name and the system's reason, appending remedy
 * text where the user can act; the missing and gone cases use a shared plug-in remedy, while the
 * busy and not-permitted ones take a remedy from the caller.
 */
#include "serial_link_failures.h"

#include "shared/remedies.h"

port_not_there port_missing(const std::string& port, const std::string& reason)
{
    return port_not_there("cannot open the port " + port + ": it is not there (" + reason + "); "
                          + remedy::plug_in_and_try_again);
}

port_busy port_in_use(const std::string& port, const std::string& reason, const std::string& remedy)
{
    return port_busy("the port " + port + " is in use by another program (" + reason + "); " + remedy);
}

failure port_not_permitted(const std::string& port, const std::string& reason, const std::string& remedy)
{
    return failure("no permission to open the port " + port + " (" + reason + "); " + remedy);
}

failure port_not_serial(const std::string& port, const std::string& reason)
{
    return failure("cannot use " + port + ": it is no serial port (" + reason + ")");
}

failure port_unusable(const std::string& port, const std::string& reason)
{
    return failure("cannot open the port " + port + " (" + reason + ")");
}

port_gone port_went_away(const std::string& reason)
{
    // The reason goes both into the text and into the port_gone's own field.
    return port_gone("the dongle's port went away during the transfer (" + reason + "); "
                         + remedy::plug_in_and_try_again,
                     reason);
}

failure port_stopped_taking_data(std::chrono::milliseconds wait)
{
    // Only whole seconds are shown: a 10000 ms limit reads as 10 s, and any remainder under a
    // second is dropped.
    return failure("the dongle stopped taking data (nothing could be written for "
                   + std::to_string(wait.count() / 1000) + " s); " + remedy::reset_and_try_again);
}
