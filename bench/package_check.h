#pragma once

// The whole check of a package before the port opens (the zip archive, the
// manifest, the init packet decoded and checked against the image) for a package
// with an image of 1 MiB, against what no check can avoid: unpacking the image and
// hashing it once (CRC-32 and SHA-256), in the same run.
void report_package_check();
