#!/usr/bin/env python3
"""Writes the development stand-in of the XELT dongle's firmware package.

The package has the layout of a DFU package (manifest.json, the application image
and its init packet), but the image is filler bytes and the init packet is not a
real one: it is only for building and testing the flasher. A release replaces
the package with the real one. The output is the same on every run.

    python3 firmware/make_standin_package.py [OUTPUT.zip]
"""

import hashlib
import json
import pathlib
import sys
import zipfile

IMAGE_NAME = "nRF52_Base_xelt_dongle_s140.bin"
INIT_PACKET_NAME = "nRF52_Base_xelt_dongle_s140.dat"
IMAGE_SIZE = 194_448
INIT_PACKET_SIZE = 143
DEFAULT_OUTPUT = pathlib.Path(__file__).resolve().parent / "NRF52_xelt_dongle_s140_app_1.8.5.zip"


def filler(label: bytes, size: int) -> bytes:
    """Deterministic bytes that do not compress, like a real image."""
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(label + counter.to_bytes(8, "little")).digest()
        counter += 1
    return bytes(out[:size])


def main() -> None:
    output = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_OUTPUT
    manifest = {"manifest": {"application": {"bin_file": IMAGE_NAME, "dat_file": INIT_PACKET_NAME}}}
    members = [
        ("manifest.json", (json.dumps(manifest, indent=4) + "\n").encode()),
        (IMAGE_NAME, filler(b"xelt stand-in image", IMAGE_SIZE)),
        (INIT_PACKET_NAME, filler(b"xelt stand-in init packet", INIT_PACKET_SIZE)),
    ]
    with zipfile.ZipFile(output, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            archive.writestr(info, data)
    print(f"wrote {output} ({output.stat().st_size} bytes)")


if __name__ == "__main__":
    main()
