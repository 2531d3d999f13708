#pragma once

// What the user can do about a failure, in the same words in every layer that
// finds one: a failure's text is its sentence, "; " and one of these.

namespace remedy {

// The dongle holds a state of the update that a new start in update mode clears.
constexpr const char* reset_and_try_again = "reset the dongle into update mode and try again";
// The dongle left update mode between the images of a package: the next run goes on
// with what is left.
constexpr const char* reset_and_run_again = "reset the dongle into update mode and run the program again";
// The dongle's port is gone: it was unplugged, or left update mode.
constexpr const char* plug_in_and_try_again = "plug the dongle in, reset it into update mode and try again";
// The package is not the one for this dongle.
constexpr const char* use_package_for_dongle = "use the package made for this dongle";
constexpr const char* use_package_for_xelt_dongle = "use the package made for the XELT dongle";

} // namespace remedy
