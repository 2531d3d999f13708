#pragma once

#include <stdexcept>

// What a step throws when it cannot do its job. The text is shown to the user
// after the prefix of the phase in which it happened.
struct failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
