#!/usr/bin/env python3
"""Refuses a runtime archive that the launcher cannot install whole: usage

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

The launcher extracts into the Windows folder in the reader's (central-directory) order and
writes only files and folders that land inside "TAVEX HALVERN", a folder it makes beforehand:
any other entry would be left out, so it is refused here. It creates one folder
level per folder entry and never a file's folder, so the folder of each entry it writes must be
that install folder or come as a folder entry before it. An entry's path is its stored name
cleaned as the launcher cleans it ("\\" a separator too, "." and empty parts dropped, ".."
resolved), and no two entries may land on one path: of one stored name the reader gives each the
first one's data, and of two names one replaces the other. Paths collide ignoring case, as on
Windows, while a folder counts only under its exact name, as on this host, so an archive that
passes installs whole on both.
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
INSTALL_FOLDER = "TAVEX HALVERN"

# How the reader tells an entry's kind: from its host system and attributes, not from its name.
UNIX_HOST = 3
WINDOWS_HOSTS = (0, 6, 11, 14)     # FAT, HPFS, NTFS, VFAT
UNIX_TYPE = 0o170000
UNIX_FOLDER = 0o040000
UNIX_LINK = 0o120000
WINDOWS_TYPE = 0x90                # FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL
WINDOWS_FOLDER = 0x10
FILE, FOLDER, OTHER = "file", "folder", "other"   # the launcher writes nothing for OTHER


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
    header offset, kind), read until the records end."""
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
        records.append((name, compressed, declared, local, reader_kind(fields[0] >> 8, fields[14])))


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


def reader_kind(host, attributes):
    if host == UNIX_HOST:
        mode = (attributes >> 16) & UNIX_TYPE
        return FOLDER if mode == UNIX_FOLDER else OTHER if mode == UNIX_LINK else FILE
    if host in WINDOWS_HOSTS:
        return FOLDER if attributes & WINDOWS_TYPE == WINDOWS_FOLDER else FILE
    return OTHER


def install_path(name):
    """The entry's path under the Windows folder, as a tuple of names, cleaned as the launcher
    cleans it; None when it climbs out of the Windows folder."""
    parts = []
    for part in name.replace("\\", "/").split("/"):
        if part == "..":
            if not parts:
                return None
            parts.pop()
        elif part not in ("", "."):
            parts.append(part)
    return tuple(parts)


def windows_name(path):
    """The path as Windows compares names: each character upper-cased where that gives one."""
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in "/".join(path))


def install_problems(records):
    """{index: reasons} for the entries that the launcher does not write (outside the install
    folder, or neither file nor folder), and for those it would write but cannot: their folder
    is missing at their turn, or an entry before them lands on their path."""
    problems = {}
    installed = []                 # (index, stored name, kind, path) in the reader's order
    for index, (name, _, _, _, kind) in enumerate(records):
        path = install_path(name)
        # The launcher writes nothing for the rest: it refuses them or passes over them.
        if kind == OTHER:
            problems[index] = ['entry "%s" is neither a file nor a folder to the reader (a link, '
                               'or written on a system it does not know); the launcher writes '
                               'nothing for it' % name]
        elif path is None or path[:1] != (INSTALL_FOLDER,) or (len(path) == 1 and kind != FOLDER):
            problems[index] = ['entry "%s" lies outside "%s", where the launcher writes nothing'
                               % (name, INSTALL_FOLDER)]
        else:
            installed.append((index, name, kind, path))
    folder_entries = {}            # path -> stored name of its first folder entry
    for _, name, kind, path in installed:
        if kind == FOLDER:
            folder_entries.setdefault(path, name)

    folders = {(INSTALL_FOLDER,)}  # made by the launcher before it extracts
    landed = {}                    # windows_name(path) -> (index, path, stored name) of the first
    for index, name, kind, path in installed:
        reasons = problems.setdefault(index, [])
        folder = path[:-1]
        if folder and folder not in folders:
            later = folder_entries.get(folder)
            missing = ('whose folder entry "%s" comes only after it' % later if later
                       else "for which the archive has no folder entry")
            reasons.append('entry "%s" lies in "%s", %s; the launcher creates folders only from '
                           'folder entries, one level at a time, in archive order'
                           % (name, "/".join(folder), missing))
        first_index, first_path, first = landed.setdefault(windows_name(path), (index, path, name))
        if first_index == index:
            pass                   # the first entry on its path
        elif first == name:
            reasons.append('entry "%s" occurs twice%s' % (
                name, "; the reader gives both the first one's data" if kind == FILE else ""))
        else:
            where = "" if first_path == path else " on Windows, where names ignore case"
            reasons.append('entry "%s" lands on "%s" as entry "%s" before it does%s; only one of '
                           'them can be installed' % (name, "/".join(path), first, where))
        if kind == FOLDER:
            folders.add(path)
    return problems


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
        installing = install_problems(records)
        problems = []
        for index, record in enumerate(records):
            problems += [entry_problem(f, *record[:4])] + installing.get(index, [])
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
        sys.stderr.write('error: the launcher could not install "%s" whole; the payload is not '
                         'built\n' % path)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
