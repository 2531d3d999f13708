/*
 * Fills the buffer from getrandom in a loop, because one call may return fewer bytes than were
 * asked for.
 */
#include "platform/random_bytes.h"

#include "shared/failure.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

std::string random_bytes(std::size_t count)
{
    std::string bytes(count, '\0');
    for (std::size_t filled = 0; filled < count;) {
        const ssize_t got = getrandom(&bytes[filled], count - filled, 0);
        // An interrupted call is simply retried; any other error throws with the system's text for
        // errno.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw failure(std::string("cannot read the system's random source (getrandom: ") + std::strerror(errno)
                          + ")");
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}
