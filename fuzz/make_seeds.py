#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: small valid files and damaged ones.

Run from anywhere; it rewrites the named seeds of fuzz/corpus/<target>/ beside this script. The
inputs that `scripts/fuzz --keep` added there (named by their SHA-1, as libFuzzer names them) stay.
The seeds are kept in the repository, so this is only needed when a seed is added or changed.
"""
import os
import re
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def ser(stamp, data=b"", trailer=0x0A):
    return bytes([0x53, 0x01]) + struct.pack("<I", stamp) + bytes([len(data)]) + data + bytes([trailer])


def work(time, data=b"", count=None):
    return struct.pack("<dI", time, len(data) if count is None else count) + data


def raw(rate, data):
    return struct.pack("<i", rate) + data


def crc32c(data, crc=0):
    crc ^= 0xFFFFFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x82F63B78 if crc & 1 else crc >> 1
    return crc ^ 0xFFFFFFFF


VELORIN_MAGIC = b"\x89VELORIN\r\n\x1a\n"


def vpreamble(major=1, minor=0):
    return VELORIN_MAGIC + struct.pack("<HH", major, minor)


def vblock(kind, payload):
    head = struct.pack("<HHI", kind, 0, len(payload))
    return b"VLRB" + head + struct.pack("<I", crc32c(head + payload)) + payload


def ventry(tag, value):
    return struct.pack("<HI", tag, len(value)) + value


def vheader(*entries):
    return vblock(1, b"".join(entries))


def vrecord(time, data=b"", channel=0, kind=0, size=None):
    return struct.pack("<qIHBB", time, len(data) if size is None else size, channel, kind, 0) + data


def vrecords(*records, first=0, last=0):
    return vblock(2, struct.pack("<IIqq", len(records), 0, first, last) + b"".join(records))


VHEADER = vheader(ventry(1, struct.pack("<IBBBB", 115200, 8, 0, 0, 0)), ventry(2, b"/dev/ttyUSB0"),
                  ventry(5, struct.pack("<q", 1797165296123456789)), ventry(7, b"\x01\x00Host"),
                  ventry(8, b"notes"), ventry(9, b"\x01"))
VDATA = vrecords(vrecord(0, b"AB"), vrecord(87000, struct.pack("<I", 0x15), kind=1), vrecord(90000, kind=2),
                 vrecord(90001, kind=3, channel=1), vrecord(90002, kind=4), vrecord(90003, struct.pack("<Q", 9), kind=5),
                 vrecord(90004, struct.pack("<IBBBB", 9600, 7, 2, 2, 1), kind=6), vrecord(10**9, b"mark", kind=7),
                 vrecord(2 * 10**9))


SEEDS = {
    "ser_reader": {
        "empty": b"",
        "valid": ser(0, b"") + ser(150, b"AB") + ser(151, b"\r\n") + ser(300, b""),
        "end-marker-only": ser(1234),
        "full-record": ser(10, bytes(range(255))) + ser(20),
        "junk-around-records": b"xx\x53\x53\x01" + ser(5, b"hi") + b"\x00\x53" + ser(6, b"S\x01") + b"tail",
        "bad-trailer-then-good": ser(1, b"abc", trailer=0x0D) + ser(2, b"ok"),
        "truncated-in-data": ser(1, b"first") + ser(2, b"second")[:10],
        "truncated-in-stamp": ser(1, b"x") + b"\x53\x01\x10\x00",
        "wrap-around": ser(4294967000, b"late") + ser(100, b"wrapped") + ser(50, b"twice"),
        "large-stamp": ser(1030001, b"big") + ser(4294967295, b"max"),
    },
    "workfile_reader": {
        "empty": b"",
        "valid": work(0.0, b"") + work(0.25, b"\r\n") + work(1.5, b"Hello") + work(2.0),
        "full-record": work(0.1, bytes(range(255))) + work(0.2),
        "count-300": work(0.0, b"a") + work(0.5, b"b" * 300, count=300),
        "count-256": work(0.0, b"a") + work(0.5, b"b" * 256, count=256),
        "truncated-data": work(0.0, b"abc") + work(1.0, b"defgh")[:15],
        "truncated-header": work(0.0, b"abc") + work(1.0)[:7],
        "odd-times": work(float("nan"), b"n") + work(float("inf"), b"i") + work(-3.5, b"-")
        + work(20000.0, b"overload"),
    },
    "rawdata_reader": {
        "empty-rate-100": raw(100, b""),
        "rate-100": raw(100, bytes(range(25))),
        "rate-10": raw(10, b"abcde"),
        "rate-15": raw(15, b"0123456789abcdef"),
        "rate-1": raw(1, b"xyz"),
        "rate-3": raw(3, b"abcdefg"),
        "rate-0": raw(0, b"never delivered"),
        "rate-5000": raw(5000, bytes(i & 0xFF for i in range(1200))),
        "rate-minus-1": raw(-1, bytes(i & 0xFF for i in range(600))),
        "short-prefix": b"\x07",
    },
    "velorin_reader": {
        "empty": b"",
        "magic-only": VELORIN_MAGIC,
        "header-only": vpreamble() + VHEADER,
        "valid-every-kind": vpreamble() + VHEADER + VDATA + vrecords(vrecord(3 * 10**9, b"x" * 300)),
        "cut-in-block": (vpreamble() + VHEADER + VDATA + VDATA)[:-7],
        "damaged-block": vpreamble() + VHEADER + VDATA[:40] + b"\xff" + VDATA[41:] + VDATA,
        "bad-length-in-block": vpreamble() + VHEADER + vrecords(vrecord(1, b"ok"), vrecord(2, b"x", size=1000)),
        "newer-minor": vpreamble(1, 9) + vheader(ventry(300, b"future"), ventry(2, b"/dev/ttyS0"), ventry(1, b"\x01"))
        + vrecords(vrecord(5, b"a", kind=42), vrecord(6, b"b")) + vblock(9, b"unknown block") + VDATA,
        "major-2": vpreamble(2, 0) + VHEADER + VDATA,
        "no-header-block": vpreamble() + VDATA,
        "short-records-block": vpreamble() + VHEADER + vblock(2, b"\x01\x00"),
    },
    "textplugin_reader": {
        "empty": b"",
        "valid": b"# Velorin text recording\n0.000000 48 65 6C 6C 6F\n0.250000 0D 0A\n1.500000\n",
        "crlf-comments-blanks": b"  # note\r\n\r\n\t0.5 0a 0B\r\n\n2 ff\r\n",
        "no-final-newline": b"1.25 41 42",
        "forms-of-time": b".5 01\n-0.0 02\n3. 03\n3.1234567891234 04\n999999999999999 05\n",
        "full-line": ("0.1 " + " ".join("%02X" % (i & 0xFF) for i in range(255)) + "\n").encode(),
        "too-many-bytes": ("0.1 " + " ".join("00" for _ in range(256)) + "\n").encode(),
        "bad-hex": b"0.0 41\n0.1 4G\n",
        "bad-time": b"0.0 41\nabc 42\n",
        "time-too-large": b"1234567890123456 00\n",
        "line-too-long": b"0.0 " + b"41 " * 1400 + b"\n",
        "minus-only": b"- 41\n",
        # Exported as 1000000000000000 (16 digits, refused on import) while export rounded.
        "regress-largest-time-rounds-up": b"999999999999999.5 01\n999999999999999.9 02\n",
        # Read as 1e15, the nearest double, and so exported with 16 digits.
        "regress-time-reads-as-1e15": b"0.5 01\n999999999999999.99 04\n",
        "byte-order-mark": b"\xef\xbb\xbf# text\r\n0.1 41\r\n",
        # Times run forwards from 0; equal times are fine.
        "time-goes-back": b"0.5 41\n1.0 42\n0.25 43\n",
        "time-before-start": b"-0.5 41\n",
        "equal-times": b"1.5 41\n1.5\n1.5 42\n",
        # The longest line read, and one byte more; then a line no record could ever need (the
        # reader once counted line lengths in an int and wrote before its buffer past 2 GiB).
        "line-4095": b"0.5 41" + b" " * 4089 + b"\n1 42\n",
        "line-4096": b"0.5 41" + b" " * 4090 + b"\n1 42\n",
        "line-far-too-long": b"0" * 8192 + b"\n",
        "line-of-zeros": b"\x00" * 8192,
        # Stand for files that are not regular, which the target makes (see textplugin_reader.cpp).
        "special-fifo": b"\x01velorin-special:fifo\n",
        "special-folder": b"\x01velorin-special:folder\n",
        "special-device": b"\x01velorin-special:device\n",
    },
}


KEPT_INPUT = re.compile("[0-9a-f]{40}")


def main():
    for target, seeds in SEEDS.items():
        folder = os.path.join(ROOT, target)
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            if not KEPT_INPUT.fullmatch(name):
                os.remove(os.path.join(folder, name))
        for name, content in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)


if __name__ == "__main__":
    main()
