#!/usr/bin/env python3
"""chm-list.py FILE: prints the files a compiled HTML help file holds, one "path size" a line,
read from its directory (the ITSF header, the ITSP directory header and its PMGL listing
chunks). Exits 1 with a message when the file is not a readable help file, or when a file
stored uncompressed (section 0, which holds the compressed section too) runs past its end."""
import struct
import sys


class Damaged(Exception):
    pass


def encint(data, pos, end):
    """A variable-length number: 7 bits a byte, most significant first, high bit set on all but
    the last byte. Returns the value and the position after it."""
    value = 0
    for _ in range(10):
        if pos >= end:
            raise Damaged("number runs past its chunk")
        byte = data[pos]
        pos += 1
        value = (value << 7) | (byte & 0x7F)
        if byte < 0x80:
            return value, pos
    raise Damaged("number too long")


def list_files(data):
    if len(data) < 0x58 or data[:4] != b"ITSF":
        raise Damaged("no ITSF header")
    version, = struct.unpack_from("<I", data, 0x04)
    directory_offset, directory_length = struct.unpack_from("<QQ", data, 0x48)
    # Section 0 begins after the directory; version 3 headers say where.
    content_offset = directory_offset + directory_length
    if version >= 3 and len(data) >= 0x60:
        content_offset, = struct.unpack_from("<Q", data, 0x58)
    if directory_offset + directory_length > len(data) or directory_length < 0x54:
        raise Damaged("directory outside the file")
    if data[directory_offset:directory_offset + 4] != b"ITSP":
        raise Damaged("no ITSP directory header")
    header_length, = struct.unpack_from("<I", data, directory_offset + 0x08)
    chunk_size, = struct.unpack_from("<I", data, directory_offset + 0x10)
    chunk_count, = struct.unpack_from("<I", data, directory_offset + 0x2C)
    if chunk_size < 20 or header_length + chunk_size * chunk_count > directory_length:
        raise Damaged("chunks outside the directory")

    files = []
    for index in range(chunk_count):
        start = directory_offset + header_length + index * chunk_size
        if data[start:start + 4] != b"PMGL":
            continue  # an index chunk (PMGI)
        free_space, = struct.unpack_from("<I", data, start + 4)
        end = start + chunk_size - free_space
        if free_space > chunk_size - 20:
            raise Damaged("listing chunk %d overfull" % index)
        pos = start + 20
        while pos < end:
            name_length, pos = encint(data, pos, end)
            if pos + name_length > end:
                raise Damaged("name runs past its chunk")
            name = data[pos:pos + name_length].decode("utf-8", "replace")
            pos += name_length
            section, pos = encint(data, pos, end)
            offset, pos = encint(data, pos, end)
            length, pos = encint(data, pos, end)
            if section == 0 and content_offset + offset + length > len(data):
                raise Damaged("%s runs past the end of the file" % name)
            files.append((name, length))
    return files


def main():
    if len(sys.argv) != 2:
        print("usage: chm-list.py FILE", file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], "rb") as f:
            data = f.read()
        for name, length in list_files(data):
            print(name, length)
    except (OSError, Damaged, struct.error) as e:
        print("%s: %s" % (sys.argv[1], e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
