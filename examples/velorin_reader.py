#!/usr/bin/env python3
"""Reads a .velorin recording and prints its header, its records and what it had to skip.

    python3 velorin_reader.py FILE

Uses only the standard library; docs/format.md describes the format. Each record is printed as
one line: the time in seconds (nine decimals), the channel, the kind, and the payload (hex bytes
for data, text for a marker, the decoded value for the other kinds). The exit status is 0 when
the file was read (damaged blocks are reported, not fatal), 1 when it is not a recording this
reader knows.
"""
import struct
import sys

MAGIC = b"\x89VELORIN\r\n\x1a\n"
BLOCK_MARKER = b"VLRB"
KINDS = ["data", "line-state", "break", "framing-error", "parity-error", "overrun", "settings", "marker"]
PARITY = "NOEMS"
STOP_BITS = {0: "1", 1: "1.5", 2: "2"}
FLOW = {1: " RTS/CTS", 2: " XON/XOFF"}
MODEM_LINES = ["DTR", "RTS", "CTS", "DSR", "DCD", "RI"]


def crc32c_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
        table.append(c)
    return table


TABLE = crc32c_table()


def crc32c(data, crc=0):
    crc ^= 0xFFFFFFFF
    for b in data:
        crc = (crc >> 8) ^ TABLE[(crc ^ b) & 0xFF]
    return crc ^ 0xFFFFFFFF


def line_settings(value):
    baud, data_bits, parity, stop_bits, flow = struct.unpack_from("<IBBBB", value)
    return "%d %d%s%s%s" % (baud, data_bits, PARITY[parity] if parity < 5 else "?",
                             STOP_BITS.get(stop_bits, "?"), FLOW.get(flow, ""))


def text(value):
    return value.decode("utf-8", "replace")


def print_header(payload, counts):
    at = 0
    while len(payload) - at >= 6:
        tag, length = struct.unpack_from("<HI", payload, at)
        at += 6
        value = payload[at:at + length]
        at += length
        if tag == 1 and length >= 8:
            print("# line", line_settings(value))
        elif tag in (2, 3, 4, 6, 8):
            name = {2: "port", 3: "by-id", 4: "driver", 6: "program", 8: "notes"}[tag]
            print("#", name, repr(text(value)))
        elif tag == 5 and length >= 8:
            print("# start-ns", struct.unpack_from("<q", value)[0])
        elif tag == 7 and length >= 2:
            print("# channel", struct.unpack_from("<H", value)[0], repr(text(value[2:])))
        elif tag == 9 and length >= 1:
            print("# network-port", value[0])
        else:
            counts["unknown fields"] += 1


def describe(kind, payload):
    if kind == 0:
        return " ".join("%02X" % b for b in payload)
    if kind == 1 and len(payload) >= 4:
        bits = struct.unpack_from("<I", payload)[0]
        return " ".join(name for i, name in enumerate(MODEM_LINES) if bits & (1 << i)) or "-"
    if kind == 5 and len(payload) >= 8:
        return "lost %d" % struct.unpack_from("<Q", payload)[0]
    if kind == 6 and len(payload) >= 8:
        return line_settings(payload)
    if kind == 7:
        return repr(text(payload))
    return ""


def print_records(payload, counts):
    at = 24  # count, reserved, first and last time
    while at < len(payload):
        if len(payload) - at < 16:
            counts["dropped bytes"] += len(payload) - at
            return
        time, length, channel, kind, _flags = struct.unpack_from("<qIHBB", payload, at)
        if length > len(payload) - at - 16:
            counts["dropped bytes"] += len(payload) - at
            return
        data = payload[at + 16:at + 16 + length]
        at += 16 + length
        if kind >= len(KINDS):
            counts["unknown records"] += 1
            continue
        counts["records"] += 1
        seconds = "%s%d.%09d" % ("-" if time < 0 else "", abs(time) // 10**9, abs(time) % 10**9)
        print(("%s %d %s %s" % (seconds, channel, KINDS[kind], describe(kind, data))).rstrip())


def read(data):
    if data[:12] != MAGIC:
        print("not a .velorin recording", file=sys.stderr)
        return 1
    if len(data) < 16:
        print("# cut short: %d bytes dropped" % (len(data) - 12))
        return 0
    major, minor = struct.unpack_from("<HH", data, 12)
    if major != 1:
        print("format version %d is newer than this reader" % major, file=sys.stderr)
        return 1
    print("# format %d.%d" % (major, minor))
    counts = dict.fromkeys(["records", "dropped blocks", "dropped bytes", "unknown records",
                            "unknown fields", "unknown blocks"], 0)
    at = 16
    while at < len(data):
        good = False
        if len(data) - at >= 16 and data[at:at + 4] == BLOCK_MARKER:
            kind, _flags, length, crc = struct.unpack_from("<HHII", data, at + 4)
            end = at + 16 + length
            good = end <= len(data) and crc32c(data[at + 16:end], crc32c(data[at + 4:at + 12])) == crc
        if not good:
            following = data.find(BLOCK_MARKER, at + 1)
            following = len(data) if following < 0 else following
            counts["dropped blocks"] += 1
            counts["dropped bytes"] += following - at
            at = following
            continue
        payload = data[at + 16:end]
        if kind == 1 and at == 16:
            print_header(payload, counts)
        elif kind == 2 and length >= 24:
            print_records(payload, counts)
        else:
            counts["unknown blocks"] += 1
        at = end
    print("# " + ", ".join("%s %d" % item for item in counts.items()))
    return 0


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        return read(f.read())


if __name__ == "__main__":
    sys.exit(main())
