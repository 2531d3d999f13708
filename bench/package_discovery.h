#pragma once

// How finding the firmware package grows with the entries of its directory, with
// the package listed last, against a bare listing of the same directory.
void report_package_discovery();
