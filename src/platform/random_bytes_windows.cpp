// BCrypt, part of Windows since Vista: nothing to ship beside the executable.
#include "platform/random_bytes.h"

#include "shared/failure.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>

std::string random_bytes(std::size_t count)
{
    std::string bytes(count, '\0');
    // A null algorithm handle with BCRYPT_USE_SYSTEM_PREFERRED_RNG draws from the system's
    // generator and fills the whole buffer in one call.
    const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&bytes[0]), static_cast<ULONG>(count),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
        // The text, about 76 characters with the status as eight hex digits, fits in 96; snprintf
        // would cut anything longer.
        char text[96];
        std::snprintf(text, sizeof text, "cannot read the system's random source (BCryptGenRandom: status 0x%08lX)",
                      static_cast<unsigned long>(status));
        throw failure(text);
    }
    return bytes;
}
