#!/usr/bin/env python3
"""Makes the development package of the XELT dongle's firmware with nrfutil.

A real DFU package, made by the real tool (nrfutil pkg generate), around a
filler application image: for building, testing and demonstrating the flasher
without the product's firmware. Its hardware version is one that no XELT dongle
has, so a real dongle's bootloader refuses it before erasing anything (see
README.md beside this script). It is signed with a throwaway key made for the
run and deleted with it: the image bytes are the same on every run, the
signature and the zip's time stamps are not.

    python3 firmware/make_dev_package.py [OUTPUT.zip]

Takes nrfutil from PATH, or installs it first (scripts/install-nrfutil, which
needs PyPI) into build/make-dev-package-venv.
"""

import hashlib
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
OWN_VENV = ROOT / "build" / "make-dev-package-venv"
DEFAULT_OUTPUT = ROOT / "firmware" / "NRF52_xelt_dongle_s140_app_1.8.5.zip"

IMAGE_NAME = "nRF52_Base_xelt_dongle_s140.bin"
IMAGE_SIZE = 194_448
APPLICATION_VERSION = "1.8.5"
# 0xDEADBEEF: no XELT dongle's bootloader is built with it, so every real dongle
# answers "hardware version mismatch" to the init packet, before erasing anything.
HARDWARE_VERSION = 0xDEADBEEF
# No SoftDevice required: the application image is filler and runs on nothing.
SOFTDEVICE_REQUIREMENT = "0x00"


def filler(label: bytes, size: int) -> bytes:
    """Deterministic bytes that do not compress, like a real image."""
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(label + counter.to_bytes(8, "little")).digest()
        counter += 1
    return bytes(out[:size])


def find_nrfutil() -> str:
    on_path = shutil.which("nrfutil")
    if on_path:
        return on_path
    subprocess.run([str(ROOT / "scripts" / "install-nrfutil"), str(OWN_VENV)], check=True)
    return str(OWN_VENV / "bin" / "nrfutil")


def main() -> None:
    output = pathlib.Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else DEFAULT_OUTPUT
    tool = find_nrfutil()

    def nrfutil(*arguments: str) -> None:
        subprocess.run([tool, *arguments], check=True, stdout=subprocess.DEVNULL)

    with tempfile.TemporaryDirectory(prefix="xelt-dev-package-") as work:
        work_dir = pathlib.Path(work)
        image = work_dir / IMAGE_NAME
        image.write_bytes(filler(b"xelt development image", IMAGE_SIZE))
        key = work_dir / "throwaway_key.pem"
        nrfutil("keys", "generate", str(key))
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


if __name__ == "__main__":
    main()
