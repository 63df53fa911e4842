#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/: a handful of valid and nearly valid inputs
per target, in the formats the programs read. Run it again after changing a format:
    python3 fuzz/make_corpus.py
"""
import os
import shutil
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
IDENTITY = bytes(range(0x10, 0x20))


def utf16(text, terminator=False):
    return text.encode("utf-16-le") + (b"\0\0" if terminator else b"")


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


def discovery():
    announcement = b"KOR\0" + b"\x00\x02" + struct.pack(">H", 5555) + IDENTITY
    write("discovery_datagrams", {
        "announcement": announcement,
        "announcement-longer": announcement + b"\x01\x02\x03\x04",
        "announcement-wrong-kind": announcement[:4] + b"\x00\x03" + announcement[6:],
        "search": struct.pack(">H", 5556),
        "hello": struct.pack(">H", 5555) + b"\xEB\xEC",
        "hello-wrong-marker": struct.pack(">H", 5555) + b"\xEC\xEB",
    })


def field(name, value):
    name_bytes = utf16(name, True)
    return b"\0\0" + struct.pack("<I", len(name_bytes)) + name_bytes + struct.pack("<I", len(value)) + value


def number(name, value):
    return field(name, struct.pack("<I", value))


def client(host_ip=b"\0\0\0\0", local=0, key=7, app="Учёт", host="WS-01", client_id="{0001}"):
    return (b"\xFF\xFF" + number("CliNum", 1) + number("AppNum", 2) + number("KeyID", key)
            + number("curTimer", 30) + field("HostID", utf16(host, True)) + number("Local", local)
            + field("AppName", utf16(app, True)) + field("HostIp", host_ip)
            + field("ClientID", utf16(client_id, True)))


def reply(payload, announced=None):
    header = bytearray(140)
    header[0:4] = b"KOR\0"
    header[4:8] = struct.pack("<I", 140)
    header[16:20] = struct.pack("<I", len(payload) if announced is None else announced)
    header[20:36] = IDENTITY
    return bytes(header) + payload


def query():
    one = client()
    write("query_reply", {
        "empty": reply(b""),
        "one-client": reply(one),
        "two-clients": reply(one + client(host_ip=bytes([10, 0, 0, 5]), app="Склад", client_id="{0002}")),
        "local-client": reply(client(host_ip=bytes([127, 0, 0, 1]), local=1)),
        "lower-case-names": reply(b"\xFF\xFF" + number("clinum", 3) + number("KEYID", 4) + field("Unknown", b"abc")),
        "cut-container": reply(one[:-5]),
        "announced-longer": reply(one, len(one) + 100),
    })


def block(entries, used=None, version=4, size=464):
    body = b""
    for name, value in entries:
        body += b"\0" * 6 + utf16(name).ljust(42, b"\0") + struct.pack("<I", len(value)) + value
    used_length = 10 + len(body) if used is None else used
    data = struct.pack("<HII", 0xFFFF, used_length, version) + body
    return data.ljust(size, b"\0")[:size]


def shared_block():
    entries = [
        ("bEnableSrv", struct.pack("<I", 1)), ("bWinIdEnabled", struct.pack("<I", 1)),
        ("bQuenIdEnabled", struct.pack("<I", 0)), ("wTcpIpLocalPort", struct.pack("<H", 5555)),
        ("wUdpPortSearchSrv", struct.pack("<H", 5556)), ("wUdpPortSearchMon", struct.pack("<H", 5557)),
        ("bEnableMon", struct.pack("<I", 1)), ("AgentGUID", IDENTITY),
    ]
    write("shared_value_block", {
        "published": block(entries),
        "old-version": block(entries, version=3),
        "used-past-end": block(entries, used=0xFFFF),
        "long-value": block([("AgentGUID", b"\x01" * 400)]),
        "cut": block(entries)[:100],
    })


REG = ("Windows Registry Editor Version 5.00\r\n\r\n"
       "; Korvan Manager\r\n"
       "[HKEY_LOCAL_MACHINE\\Software\\Quenmark\\Korvan\\Менеджер защиты\\Service]\r\n"
       "\"Enabled\"=dword:00000001\r\n"
       "\"TcpPort\"=dword:000015b3\r\n"
       "@=\"default \\\"quoted\\\" \\\\ text\"\r\n\r\n"
       "[HKEY_LOCAL_MACHINE\\Software\\Quenmark\\Korvan\\Менеджер защиты\\Monitoring]\r\n"
       "; the addresses\r\n"
       "\"MonitoringAddrs\"=hex(7):31,00,30,00,2e,00,30,00,2e,00,30,00,2e,00,30,00,2f,00,38,00,00,00,\\\r\n"
       "  00,00\r\n"
       "\"Blob\"=hex:00,ff,10\r\n\r\n"
       "; closing\r\n")


def one_value(value_type, path, name, data, encoding=0):
    return (b"\x01" + struct.pack("<I", value_type) + bytes([len(path), len(name), encoding])
            + utf16(path) + utf16(name) + data)


def reg_file():
    write("reg_file", {
        "utf8": REG.encode("utf-8"),
        "utf8-mark": b"\xEF\xBB\xBF" + REG.encode("utf-8"),
        "utf16": b"\xFF\xFE" + REG.encode("utf-16-le"),
        "header-only": b"Windows Registry Editor Version 5.00\n",
        "bad-line": (REG + "junk\r\n").encode("utf-8"),
        "write-string": one_value(1, "Software\\Korvan", "Path", utf16("C:\\Logs\\k.log", True)),
        "write-multi": one_value(7, "Software\\Korvan", "List", utf16("a\0b\0", True), 2),
        "write-odd-string": one_value(1, "Software\\Korvan", "", b"a\0b", 1),
    })


def monitoring():
    multi = 0x01
    plain = 0x00
    write("monitoring_addrs", {
        "two-addresses": bytes([multi]) + utf16("10.0.0.0/8\0192.168.5.7\0\0"),
        "empty-list": bytes([multi]) + utf16("\0"),
        "unterminated": bytes([multi]) + utf16("10.0.0.0/8"),
        "bad-entries": bytes([multi]) + utf16("1.2.3\0" "1.2.3.4/33\0" "300.1.1.1\0\0"),
        "log-path": bytes([plain]) + utf16("C:\\Logs\\manager.log", True),
        "odd-length": bytes([multi]) + utf16("10.0.0.1\0\0") + b"\x31",
    })


def bound_agents():
    write("bound_agents", {
        "two": "manager-1,5555,Бухгалтерия,\nmanager-2.example,5556,,\n".encode("utf-8"),
        "conflict": b"host,5555,A,\nHOST,5555,B,\nother,5555,a,\n",
        "bad": b",,,\nhost\nhost,0,x,\nhost,70000,y,\n-host,5555,,\n",
        "spaces": b"  10.0.0.1  , 5555 ,name with spaces,extra,\n",
    })


def packed(data, declared=None, time=0x01D9_0000_0000_0000):
    size = len(data) if declared is None else declared
    return struct.pack("<IQ", size, time) + zlib.compress(data, 9)


def packed_file():
    text = ("Korvan driver package " * 40).encode("ascii")
    write("packed_file", {
        "text": packed(text),
        "zeros": packed(b"\0" * 5000),
        "one-byte": packed(b"x"),
        "declared-larger": packed(text, len(text) + 1),
        "declared-smaller": packed(text, len(text) - 1),
        "header-only": struct.pack("<IQ", 10, 0) + b"\x78",
    })


if __name__ == "__main__":
    discovery()
    query()
    shared_block()
    reg_file()
    monitoring()
    bound_agents()
    packed_file()
