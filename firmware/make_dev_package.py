#!/usr/bin/env python3
"""Makes the development packages of the XELT dongle's firmware with nrfutil.

Real DFU packages, made by the real tool (nrfutil pkg generate), around filler
images: for building, testing and demonstrating the flasher without the
product's firmware. The application package holds a filler application; the
multi-image package holds a SoftDevice+bootloader image made of stand-ins (a
SoftDevice whose information structure a bootloader accepts, a filler
bootloader) and the same application. Their hardware version is one that no
XELT dongle has, so a real dongle's bootloader refuses them before erasing
anything (see README.md beside this script). They are signed with a throwaway
key made for the run and deleted with it: the image bytes are the same on every
run, the signatures and the zip's time stamps are not.

    python3 firmware/make_dev_package.py                           # both, here
    python3 firmware/make_dev_package.py OUTPUT.zip                # the application package
    python3 firmware/make_dev_package.py --multi-image OUTPUT.zip  # the multi-image package

Takes nrfutil from PATH, or installs it first (scripts/install-nrfutil, which
needs PyPI) into build/make-dev-package-venv.
"""

import hashlib
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
OWN_VENV = ROOT / "build" / "make-dev-package-venv"
DEFAULT_OUTPUT = ROOT / "firmware" / "NRF52_xelt_dongle_s140_app_1.8.5.zip"
MULTI_IMAGE_OUTPUT = ROOT / "firmware" / "NRF52_xelt_dongle_s140_sd_bl_app_1.8.5.zip"

IMAGE_NAME = "nRF52_Base_xelt_dongle_s140.bin"
IMAGE_SIZE = 194_448
APPLICATION_VERSION = "1.8.5"
# 0xDEADBEEF: no XELT dongle's bootloader is built with it, so every real dongle
# answers "hardware version mismatch" to the init packet, before erasing anything.
HARDWARE_VERSION = 0xDEADBEEF
# No SoftDevice required: the application image is filler and runs on nothing.
SOFTDEVICE_REQUIREMENT = "0x00"

# The multi-image package: a stand-in S140 7.2.0 (FWID 0x0100) of a few tens of
# KiB in place of the real one (about 152 KiB), for a dongle that runs S140 7.0.1
# (FWID 0xCA, the simulated dongle's default), with bootloader version 2 (a
# dongle's first bootloader has 1). Its application needs the new SoftDevice.
SOFTDEVICE_NAME = "s140_nrf52_7.2.0_standin.bin"
SOFTDEVICE_SIZE = 39_000
SOFTDEVICE_FWID = 0x0100
SOFTDEVICE_ID = 140
SOFTDEVICE_VERSION = 7_002_000  # major * 1000000 + minor * 1000 + bugfix
BOOTLOADER_NAME = "xelt_dongle_bootloader_standin.bin"
BOOTLOADER_SIZE = 24_576
BOOTLOADER_VERSION = 2
PRESENT_SOFTDEVICE = "0xCA"


def filler(label: bytes, size: int) -> bytes:
    """Deterministic bytes that do not compress, like a real image."""
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(label + counter.to_bytes(8, "little")).digest()
        counter += 1
    return bytes(out[:size])


def softdevice_standin() -> bytes:
    """Filler with the information structure that a bootloader reads 0x2000 bytes
    into a SoftDevice: its size, the magic number, where the SoftDevice ends (the
    MBR's first 0x1000 bytes included, on a page boundary past its last byte), its
    FWID, its id and its version."""
    page = 0x1000
    end_address = (0x1000 + SOFTDEVICE_SIZE + page - 1) // page * page
    info = struct.pack("<B3xIIHHII", 0x18, 0x51B1E5DB, end_address, SOFTDEVICE_FWID, 0xFFFF,
                       SOFTDEVICE_ID, SOFTDEVICE_VERSION)
    image = bytearray(filler(b"xelt development softdevice", SOFTDEVICE_SIZE))
    image[0x2000:0x2000 + len(info)] = info
    return bytes(image)


def find_nrfutil() -> str:
    on_path = shutil.which("nrfutil")
    if on_path:
        return on_path
    subprocess.run([str(ROOT / "scripts" / "install-nrfutil"), str(OWN_VENV)], check=True)
    return str(OWN_VENV / "bin" / "nrfutil")


def make_application_package(nrfutil, work_dir: pathlib.Path, key: pathlib.Path, output: pathlib.Path) -> None:
    image = work_dir / IMAGE_NAME
    image.write_bytes(filler(b"xelt development image", IMAGE_SIZE))
    package = work_dir / "package.zip"
    nrfutil("pkg", "generate",
            "--application", str(image),
            "--application-version-string", APPLICATION_VERSION,
            "--hw-version", str(HARDWARE_VERSION),
            "--sd-req", SOFTDEVICE_REQUIREMENT,
            "--key-file", str(key),
            str(package))
    shutil.copyfile(package, output)
    print(f"wrote {output} ({output.stat().st_size} bytes)")


def make_multi_image_package(nrfutil, work_dir: pathlib.Path, key: pathlib.Path, output: pathlib.Path) -> None:
    application = work_dir / IMAGE_NAME
    application.write_bytes(filler(b"xelt development image", IMAGE_SIZE))
    softdevice = work_dir / SOFTDEVICE_NAME
    softdevice.write_bytes(softdevice_standin())
    bootloader = work_dir / BOOTLOADER_NAME
    bootloader.write_bytes(filler(b"xelt development bootloader", BOOTLOADER_SIZE))
    package = work_dir / "multi_image_package.zip"
    # The SoftDevice+bootloader image runs on the present SoftDevice (--sd-req)
    # and the new one (--sd-id, added by nrfutil); the application on the new one.
    nrfutil("pkg", "generate",
            "--softdevice", str(softdevice),
            "--bootloader", str(bootloader),
            "--bootloader-version", str(BOOTLOADER_VERSION),
            "--application", str(application),
            "--application-version-string", APPLICATION_VERSION,
            "--hw-version", str(HARDWARE_VERSION),
            "--sd-req", PRESENT_SOFTDEVICE,
            "--sd-id", hex(SOFTDEVICE_FWID),
            "--key-file", str(key),
            str(package))
    shutil.copyfile(package, output)
    print(f"wrote {output} ({output.stat().st_size} bytes)")


def main() -> None:
    arguments = sys.argv[1:]
    multi_image_only = arguments[:1] == ["--multi-image"]
    if multi_image_only:
        arguments = arguments[1:]
    output = pathlib.Path(arguments[0]).resolve() if arguments else None
    tool = find_nrfutil()

    def nrfutil(*arguments: str) -> None:
        subprocess.run([tool, *arguments], check=True, stdout=subprocess.DEVNULL)

    with tempfile.TemporaryDirectory(prefix="xelt-dev-package-") as work:
        work_dir = pathlib.Path(work)
        key = work_dir / "throwaway_key.pem"
        nrfutil("keys", "generate", str(key))
        if not multi_image_only:
            make_application_package(nrfutil, work_dir, key, output or DEFAULT_OUTPUT)
        if multi_image_only or output is None:
            make_multi_image_package(nrfutil, work_dir, key, output or MULTI_IMAGE_OUTPUT)


if __name__ == "__main__":
    main()
