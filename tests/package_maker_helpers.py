"""What the maker's tests ask of Python: nrfutil's own modules and python-ecdsa,
an independent reader and checker of the packages xelt_dfu makes.

    python package_maker_helpers.py rezip THEIRS.zip ORDER.zip OUT.zip
        THEIRS's entries written again by Python's zipfile as pkg generate writes
        them: in ORDER's entry order, each at 1980-01-01 00:00:00, rw-r--r--.
    python package_maker_helpers.py hex DIR
        Intel HEX images written by intelhex: sd.hex (an MBR and a SoftDevice with
        its information structure, a gap), s132.hex (an older S132's information
        structure) and bl.hex (a bootloader with its UICR words).
    python package_maker_helpers.py verify ZIP KEY.pem DIR
        Checks with python-ecdsa each init packet's signature and each ECDSA boot
        validation, writes the first init command and its DER signature to DIR for
        OpenSSL, and prints how many signatures it checked.
    python package_maker_helpers.py tamper ZIP OUT init|signature
        ZIP again as OUT with the application's init packet changed after it was
        signed: its fw_version one more, or one bit of its signature flipped.
"""

import hashlib
import json
import struct
import sys
import zipfile


def rezip(theirs, order_from, out):
    names = [info.filename for info in zipfile.ZipFile(order_from).infolist()]
    source = zipfile.ZipFile(theirs)
    data = {info.filename: source.read(info) for info in source.infolist()}
    assert sorted(names) == sorted(data), (names, sorted(data))
    with zipfile.ZipFile(out, "w") as archive:
        for name in names:
            info = zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0))
            info.external_attr = 0o100644 << 16
            info.create_system = 3
            archive.writestr(info, data[name])


def hex_images(directory):
    from intelhex import IntelHex
    softdevice = IntelHex()
    for address in range(0, 0x1000, 4):
        softdevice.puts(address, b"\x01\x02\x03\x04")
    for address in range(0x1000, 0x6000):
        softdevice[address] = (address * 7) & 0xFF
    softdevice.puts(0x3004, struct.pack("<I", 0x51B1E5DB))
    # Its FWID, 0x0100 (S140 7.2.0), which the packages' --sd-id names.
    softdevice.puts(0x300C, struct.pack("<H", 0x0100))
    softdevice.puts(0x7000, b"\xAA\xBB\xCC")
    softdevice.write_hex_file(directory + "/sd.hex")
    s132 = IntelHex()
    for address in range(0x1000, 0x9000):
        s132[address] = (address * 3) & 0xFF
    s132.puts(0x5004, struct.pack("<I", 0x51B1E5DB))
    s132.write_hex_file(directory + "/s132.hex")
    bootloader = IntelHex()
    for address in range(0xF8000, 0xFA001):
        bootloader[address] = (address * 5) & 0xFF
    bootloader.puts(0x10001014, b"\x00\x80\x0f\x00")
    bootloader.puts(0x10001018, b"\x00\xe0\x0f\x00")
    bootloader.write_hex_file(directory + "/bl.hex")


def verify(package, key, directory):
    from ecdsa import SigningKey
    from ecdsa.util import sigencode_der
    from nordicsemi.dfu.init_packet_pb import InitPacketPB
    verifying_key = SigningKey.from_pem(open(key).read()).get_verifying_key()
    archive = zipfile.ZipFile(package)
    manifest = json.loads(archive.read("manifest.json"))["manifest"]
    checked = 0
    for kind, entry in sorted(manifest.items()):
        packet = InitPacketPB(from_bytes=archive.read(entry["dat_file"]))
        stored = packet.packet.signed_command.signature
        signature = stored[31::-1] + stored[63:31:-1]
        command = packet.init_command.SerializeToString()
        verifying_key.verify(signature, command, hashfunc=hashlib.sha256)
        if checked == 0:
            open(directory + "/init_command", "wb").write(command)
            r, s = int.from_bytes(signature[:32], "big"), int.from_bytes(signature[32:], "big")
            open(directory + "/init_command.sig", "wb").write(sigencode_der(r, s, verifying_key.curve.order))
        checked += 1
        for validation in packet.init_command.boot_validation:
            if validation.type == 3:
                image = archive.read(entry["bin_file"])
                if kind == "softdevice_bootloader":
                    image = image[:packet.init_command.sd_size]
                stored = validation.bytes
                verifying_key.verify(stored[31::-1] + stored[63:31:-1], image, hashfunc=hashlib.sha256)
                checked += 1
    print(checked)


def tamper(package, out, what):
    from nordicsemi.dfu.init_packet_pb import InitPacketPB
    source = zipfile.ZipFile(package)
    manifest = json.loads(source.read("manifest.json"))["manifest"]
    with zipfile.ZipFile(out, "w") as archive:
        for info in source.infolist():
            data = source.read(info)
            if info.filename == manifest["application"]["dat_file"]:
                packet = InitPacketPB(from_bytes=data).packet
                if what == "init":
                    packet.signed_command.command.init.fw_version += 1
                else:
                    signature = bytearray(packet.signed_command.signature)
                    signature[5] ^= 0x01
                    packet.signed_command.signature = bytes(signature)
                data = packet.SerializeToString()
            archive.writestr(info, data)


if __name__ == "__main__":
    {"rezip": rezip, "hex": hex_images, "verify": verify, "tamper": tamper}[sys.argv[1]](*sys.argv[2:])
