#!/usr/bin/env python3
"""Refuses a runtime archive that the toolkit's zip reader cannot read whole: usage

  check_archive.py ARCHIVE

Exits 0 when the archive passes, else prints why, naming the archive and the entry, and exits 1.
The archive is read in pieces, never whole. The launcher reads the archive with QZipReader
(Qt 5.15), which
- reads the end record's 32-bit fields as signed numbers: from 2 GiB on it finds no entry;
- lists as many entries as the end record's 16-bit count says (it reads no zip64 record), so an
  archive of more than 65,535 entries, or whose count differs from its records, loses entries;
- reads an entry's sizes from the central directory as signed 32-bit numbers and its compressed
  bytes whole, then inflates into a buffer of the declared size (at least 1 byte), doubling it
  while the data does not fit. A buffer holds at most INT_MAX - 25 bytes: past that the reader
  aborts or writes beyond the buffer.
So an entry passes when both declared sizes are at most ENTRY_LIMIT and its data, measured by
inflating it, fits the largest buffer that doubling from its declared size reaches.
"""

import os
import struct
import sys
import zlib

ARCHIVE_LIMIT = 1 << 31            # the archive's size must stay below this
ENTRY_LIMIT = (1 << 31) - 1 - 25   # 2,147,483,622: the most bytes one buffer of the reader holds
COUNT_LIMIT = 0xFFFF               # the end record's entry count
CHUNK = 1 << 20
END_RECORD = b"PK\x05\x06"
DIRECTORY_RECORD = b"PK\x01\x02"
LOCAL_HEADER = b"PK\x03\x04"
DEFLATED = 8
UTF8_NAME = 0x800


class Refused(Exception):
    pass


def largest_buffer(declared):
    """The largest buffer the reader reaches by doubling from an entry's declared size."""
    size = max(declared, 1)
    while size * 2 <= ENTRY_LIMIT:
        size *= 2
    return size


def end_record(f, size):
    """(entries on this disk, entries in all, directory offset) from the end record."""
    tail = min(size, 22 + 0xFFFF)
    f.seek(size - tail)
    data = f.read(tail)
    at = data.rfind(END_RECORD, 0, max(len(data) - 18, 0))
    if at < 0:
        raise Refused("it has no end-of-central-directory record")
    _, _, on_disk, total, _, offset, _ = struct.unpack("<HHHHIIH", data[at + 4:at + 22])
    return on_disk, total, offset


def directory(f, offset):
    """The central directory's records, as (name, declared compressed, declared size, local
    header offset), read until the records end."""
    records = []
    f.seek(offset)
    while True:
        raw = f.read(46)
        if len(raw) < 46 or raw[:4] != DIRECTORY_RECORD:
            return records
        fields = struct.unpack("<HHHHHHIIIHHHHHII", raw[4:])
        flags, compressed, declared = fields[2], fields[7], fields[8]
        name_length, extra_length, comment_length, local = fields[9], fields[10], fields[11], fields[15]
        raw_name = f.read(name_length)
        f.seek(extra_length + comment_length, os.SEEK_CUR)
        name = raw_name.decode("utf-8" if flags & UTF8_NAME else "cp437", "replace")
        records.append((name, compressed, declared, local))


def inflated_size(f, local, compressed, stop_after):
    """What the entry's compressed bytes inflate to, counted up to just past stop_after; None
    when the entry is not deflated (the reader returns stored bytes as they are)."""
    f.seek(local)
    header = f.read(30)
    if len(header) < 30 or header[:4] != LOCAL_HEADER:
        return None
    method, = struct.unpack("<H", header[8:10])
    name_length, extra_length = struct.unpack("<HH", header[26:30])
    if method != DEFLATED:
        return None
    f.seek(name_length + extra_length, os.SEEK_CUR)
    inflater = zlib.decompressobj(-zlib.MAX_WBITS)
    total = 0
    left = compressed
    try:
        while left > 0 and not inflater.eof:
            data = f.read(min(CHUNK, left))
            if not data:
                break
            left -= len(data)
            while data and not inflater.eof:
                total += len(inflater.decompress(data, CHUNK))
                if total > stop_after:
                    return total
                data = inflater.unconsumed_tail
    except zlib.error:
        pass                       # damaged data: the reader stops there too
    return total


def entry_problem(f, name, compressed, declared, local):
    for what, value in (("a compressed size", compressed), ("a size", declared)):
        if value > ENTRY_LIMIT:
            return ('entry "%s" declares %s of %d bytes; the reader holds at most %d'
                    % (name, what, value, ENTRY_LIMIT))
    limit = largest_buffer(declared)
    size = inflated_size(f, local, compressed, limit)
    if size is not None and size > limit:
        return ('entry "%s" inflates to more than %d bytes while it declares %d: the reader\'s '
                'buffer, doubled from the declared size, holds at most %d'
                % (name, limit, declared, limit))
    return None


def check(path):
    """The reasons the reader cannot read the archive whole; empty when it can."""
    size = os.path.getsize(path)
    if size >= ARCHIVE_LIMIT:
        return ["it is %d bytes; the reader reads archives below 2 GiB (%d bytes)"
                % (size, ARCHIVE_LIMIT)]
    with open(path, "rb", buffering=CHUNK) as f:
        try:
            on_disk, total, offset = end_record(f, size)
        except Refused as reason:
            return [str(reason)]
        records = directory(f, offset)
        if len(records) > COUNT_LIMIT:
            return ['it has %d entries; the end record counts at most %d, so entry "%s" and '
                    'those after it would be lost' % (len(records), COUNT_LIMIT, records[COUNT_LIMIT][0])]
        listed = min(on_disk, total)
        if on_disk != len(records) or total != len(records):
            lost = ' (entry "%s" and those after it would be lost)' % records[listed][0] \
                if listed < len(records) else ""
            return ["its end record counts %d entries (%d on this disk) but its central directory "
                    "holds %d%s" % (total, on_disk, len(records), lost)]
        problems = [entry_problem(f, *record) for record in records]
        return [problem for problem in problems if problem]


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: check_archive.py ARCHIVE\n")
        return 2
    path = argv[1]
    try:
        problems = check(path)
    except OSError as error:
        problems = ["it cannot be read: %s" % error.strerror]
    for problem in problems:
        sys.stderr.write('error: runtime archive "%s": %s\n' % (path, problem))
    if problems:
        sys.stderr.write('error: the toolkit\'s zip reader cannot read "%s" whole; the payload '
                         'is not built\n' % path)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
