#!/usr/bin/env python3
"""Refuses a runtime archive that the launcher cannot install whole: usage

  check_archive.py ARCHIVE

Exits 0 when the archive passes, else prints why, naming the archive and the entry and saying
what to do, and exits 1. The archive is read in pieces, never whole. The launcher reads the
archive with QZipReader (Qt 5.15), which
- finds nothing in a file that does not begin with an entry's local header (an archive behind a
  stub, as a self-extracting one);
- reads the end record's 32-bit fields as signed numbers: from 2 GiB on it finds no entry; it
  reads no zip64 end record;
- lists as many entries as the end record's 16-bit count says, so an archive of more than
  65,535 entries, or whose count differs from its records, loses entries;
- returns nothing for an entry that is encrypted, compressed other than stored or deflated, or
  needs a reader newer than version 2.0 (a zip64-marked entry);
- reads an entry's sizes from the central directory as signed 32-bit numbers and its compressed
  bytes whole, then inflates into a buffer of the declared size (at least 1 byte), doubling it
  while the data does not fit. A buffer holds at most INT_MAX - 25 bytes: past that the reader
  aborts or writes beyond the buffer;
- tells a folder from a file by the entry's host system and attributes, not by its name;
- decodes a name not marked as UTF-8 in the machine's own code page, and cuts a name at a NUL.
So an entry passes when both declared sizes are at most ENTRY_LIMIT and its data, measured by
inflating it, fits the largest buffer that doubling from its declared size reaches.

The launcher extracts into the Windows folder in the reader's (central-directory) order and
writes only files and folders that land inside "TAVEX HALVERN", a folder it makes beforehand:
any other entry would be left out, so it is refused here. It creates one folder
level per folder entry and never a file's folder, so the folder of each entry it writes must be
that install folder or come as a folder entry before it. An entry's path is its stored name
cleaned as the launcher cleans it ("\\" a separator too, "." and empty parts dropped, ".."
resolved), and no two entries may land on one path, but for folder entries of one path: of one
stored name the reader gives each file the first one's data, and of two names one replaces the
other. Paths collide ignoring case, as on Windows, while a folder counts only under its exact
name, as on this host, and every name must be one that Windows and this host can hold, so an
archive that passes installs whole on both.
"""

import os
import re
import struct
import sys
import zlib

ARCHIVE_LIMIT = 1 << 31            # the archive's size must stay below this
ENTRY_LIMIT = (1 << 31) - 1 - 25   # 2,147,483,622: the most bytes one buffer of the reader holds
COUNT_LIMIT = 0xFFFF               # the end record's entry count
NAME_LIMIT = 255                   # bytes of one name part, as UTF-8
CHUNK = 1 << 20
END_RECORD = b"PK\x05\x06"
ZIP64_LOCATOR = b"PK\x06\x07"
DIRECTORY_RECORD = b"PK\x01\x02"
LOCAL_HEADER = b"PK\x03\x04"
STORED, DEFLATED = 0, 8
METHODS = {9: "Deflate64", 12: "bzip2", 14: "LZMA", 93: "Zstandard", 95: "XZ", 98: "PPMd"}
READER_VERSION = 20                # the newest "version needed to extract" the reader reads
ENCRYPTED = 0x1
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

# Names Windows keeps for devices, with or without an extension, in any case.
DEVICES = {"CON", "PRN", "AUX", "NUL"} | {port + digit for port in ("COM", "LPT")
                                          for digit in "123456789\u00b9\u00b2\u00b3"}
NOT_IN_WINDOWS_NAMES = re.compile('[<>:"|?*\x00-\x1f]')
UNSHOWN = re.compile("[\x00-\x1f\x7f\udc80-\udcff]")   # control characters, bytes kept as such

RENAME = "rename the entry"
UTF8_TOOLS = "as 7-Zip with -mcu=on, bsdtar and Python's zipfile do"


class Refused(Exception):
    pass


class Entry:
    """One central-directory record, as the reader and the launcher see it."""

    def __init__(self, fields, raw_name):
        made_by, self.version, self.flags, _, _, _, _, self.compressed, self.declared, \
            _, _, _, _, _, attributes, self.local = fields
        self.raw = raw_name
        self.marked_utf8 = bool(self.flags & UTF8_NAME)
        self.kind = reader_kind(made_by >> 8, attributes)
        # The reader cuts a name at a NUL; a name not marked as UTF-8 it decodes in the
        # machine's code page, which is refused anyway, so here it is read as UTF-8 where it is.
        self.name = name_text(raw_name.split(b"\0", 1)[0], self.marked_utf8)
        self.shown = shown(name_text(raw_name, self.marked_utf8))


def name_text(raw, marked_utf8):
    """A stored name as the reader decodes a name marked as UTF-8; not so marked, as UTF-8 where
    the whole name is, else its bytes above 127 kept as lone surrogates."""
    if marked_utf8:
        return raw.decode("utf-8", "replace")
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("ascii", "surrogateescape")


def shown(text):
    """Text as a message shows it: control characters and bytes that are no UTF-8 as \\xNN."""
    return UNSHOWN.sub(lambda m: "\\x%02x" % (ord(m.group()) & 0xFF), text)


def largest_buffer(declared):
    """The largest buffer the reader reaches by doubling from an entry's declared size."""
    size = max(declared, 1)
    while size * 2 <= ENTRY_LIMIT:
        size *= 2
    return size


def end_record(f, size):
    """(entries on this disk, entries in all, directory size, directory offset, whether a zip64
    locator precedes it) from the end record."""
    tail = min(size, 22 + 0xFFFF)
    f.seek(size - tail)
    data = f.read(tail)
    at = data.rfind(END_RECORD, 0, max(len(data) - 18, 0))
    if at < 0:
        raise Refused("it has no end-of-central-directory record; it is no zip archive")
    _, _, on_disk, total, directory_size, offset, _ = struct.unpack("<HHHHIIH", data[at + 4:at + 22])
    zip64 = at >= 20 and data[at - 20:at - 16] == ZIP64_LOCATOR
    return on_disk, total, directory_size, offset, zip64


def directory(f, offset):
    """The central directory's records, read until the records end."""
    records = []
    f.seek(offset)
    while True:
        raw = f.read(46)
        if len(raw) < 46 or raw[:4] != DIRECTORY_RECORD:
            return records
        fields = struct.unpack("<HHHHHHIIIHHHHHII", raw[4:])
        name_length, extra_length, comment_length = fields[9], fields[10], fields[11]
        raw_name = f.read(name_length)
        f.seek(extra_length + comment_length, os.SEEK_CUR)
        records.append(Entry(fields, raw_name))


def local_method(f, entry):
    """The entry's compression method, from its local header as the reader takes it, with the
    file positioned at its data; None without a local header there."""
    f.seek(entry.local)
    header = f.read(30)
    if len(header) < 30 or header[:4] != LOCAL_HEADER:
        return None
    method, = struct.unpack("<H", header[8:10])
    name_length, extra_length = struct.unpack("<HH", header[26:30])
    f.seek(name_length + extra_length, os.SEEK_CUR)
    return method


def inflated_size(f, compressed, stop_after):
    """What the compressed bytes at the file's position inflate to, counted up to just past
    stop_after."""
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
    text = "/".join(path)
    if text.isascii():
        return text.upper()
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in text)


def name_problem(entry):
    """Why the entry's name installs differently, or not at all, on Windows or on this host."""
    if not entry.marked_utf8 and not entry.raw.isascii():
        return ('entry "%s" has a name with characters outside ASCII that is not marked as UTF-8; '
                'the launcher reads such a name in each machine\'s own code page, so it lands '
                'under other names on other machines: mark names as UTF-8 (%s)'
                % (entry.shown, UTF8_TOOLS))
    if b"\0" in entry.raw:
        return ('entry "%s" has a NUL in its name; the reader cuts the name there: %s'
                % (entry.shown, RENAME))
    for part in entry.name.replace("\\", "/").split("/"):
        if part in ("", ".", ".."):
            continue
        bad = NOT_IN_WINDOWS_NAMES.search(part)
        if bad:
            return ('entry "%s" has the character "%s" in a name, which Windows does not allow '
                    'in names: %s' % (entry.shown, shown(bad.group()), RENAME))
        if part.split(".", 1)[0].rstrip(" ").upper() in DEVICES:
            return ('entry "%s" has the name "%s", which Windows keeps for a device: %s'
                    % (entry.shown, shown(part), RENAME))
        if part[-1] in ". ":
            return ('entry "%s" has the name "%s", which ends in a %s that Windows drops: %s'
                    % (entry.shown, shown(part), "dot" if part[-1] == "." else "space", RENAME))
        length = len(part.encode("utf-8", "surrogateescape"))
        if length > NAME_LIMIT:
            return ('entry "%s" has a name of %d bytes (as UTF-8); a file system holds names of '
                    'at most %d: %s' % (entry.shown, length, NAME_LIMIT, RENAME))
    return None


def install_problems(records):
    """{index: reasons} for the entries that the launcher does not write (outside the install
    folder, or neither file nor folder), for those named as folders that it writes as files,
    and for those it would write but cannot: their name is one a system cannot hold, their
    folder is missing at their turn, or an entry before them lands on their path."""
    problems = {}
    installed = []                 # (index, entry, kind, path) in the reader's order
    for index, entry in enumerate(records):
        reasons = problems.setdefault(index, [])
        path = install_path(entry.name)
        kind = entry.kind
        if kind == FILE and entry.name.endswith(("/", "\\")):
            reasons.append('entry "%s" is named as a folder, but its attributes mark no folder (as '
                           'Java\'s jar writes, or a Unix mode of 0); the reader takes it for a '
                           'file and the launcher writes an empty file in its place: write folders '
                           'as folders' % entry.shown)
            kind = FOLDER          # what lies in it is judged as if it were one
        # The launcher writes nothing for the rest: it refuses them or passes over them.
        if kind == OTHER:
            reasons.append('entry "%s" is neither a file nor a folder to the reader (a link, or '
                           'written on a system it does not know); the launcher writes nothing '
                           'for it' % entry.shown)
        elif path is None or path[:1] != (INSTALL_FOLDER,) or (len(path) == 1 and kind != FOLDER):
            reasons.append('entry "%s" lies outside "%s", where the launcher writes nothing'
                           % (entry.shown, INSTALL_FOLDER))
        else:
            installed.append((index, entry, kind, path))
        reasons.append(name_problem(entry))
    folder_entries = {}            # path -> shown name of its first folder entry
    for _, entry, kind, path in installed:
        if kind == FOLDER:
            folder_entries.setdefault(path, entry.shown)

    folders = {(INSTALL_FOLDER,)}  # made by the launcher before it extracts
    landed = {}                    # windows_name(path) -> (index, path, entry, kind) of the first
    for index, entry, kind, path in installed:
        reasons = problems[index]
        folder = path[:-1]
        if folder and folder not in folders:
            later = folder_entries.get(folder)
            missing = ('whose folder entry "%s" comes only after it' % later if later
                       else "for which the archive has no folder entry")
            reasons.append('entry "%s" lies in "%s", %s; the launcher creates folders only from '
                           'folder entries, one level at a time, in archive order'
                           % (entry.shown, shown("/".join(folder)), missing))
        first_index, first_path, first, first_kind = landed.setdefault(
            windows_name(path), (index, path, entry, kind))
        if first_index == index or (kind == first_kind == FOLDER and first_path == path):
            pass                   # the first entry on its path, or one folder made again
        elif first.raw == entry.raw:
            reasons.append('entry "%s" occurs twice%s' % (
                entry.shown, "; the reader gives both the first one's data" if kind == FILE else ""))
        else:
            where = "" if first_path == path else " on Windows, where names ignore case"
            reasons.append('entry "%s" lands on "%s" as entry "%s" before it does%s; only one of '
                           'them can be installed'
                           % (entry.shown, shown("/".join(path)), first.shown, where))
        if kind == FOLDER:
            folders.add(path)
    return problems


def entry_problem(f, entry):
    """Why the reader cannot deliver the entry's content whole."""
    for what, value in (("a compressed size", entry.compressed), ("a size", entry.declared)):
        if value > ENTRY_LIMIT:
            return ('entry "%s" declares %s of %d bytes; the reader holds at most %d'
                    % (entry.shown, what, value, ENTRY_LIMIT))
    method = local_method(f, entry)
    # The reader returns nothing for these; a folder's data is never read, and where the entry
    # is empty nothing is missed.
    if entry.kind == FILE and entry.declared > 0:
        if entry.flags & ENCRYPTED:
            return ('entry "%s" is encrypted; the reader returns nothing for it: archive it '
                    'without a password' % entry.shown)
        if method is not None and method not in (STORED, DEFLATED):
            return ('entry "%s" is compressed with %s (method %d); the reader reads only stored '
                    'and deflated entries and returns nothing for it: compress with Deflate or '
                    'store' % (entry.shown, METHODS.get(method, "another method"), method))
        if entry.version > READER_VERSION:
            return ('entry "%s" needs a reader of version %d.%d (as a zip64-marked entry does); '
                    'the reader reads up to version 2.0 and returns nothing for it: archive it '
                    'without zip64' % (entry.shown, entry.version // 10, entry.version % 10))
    if method != DEFLATED:
        return None                # stored bytes come as they are; nothing else is inflated
    limit = largest_buffer(entry.declared)
    size = inflated_size(f, entry.compressed, limit)
    if size > limit:
        return ('entry "%s" inflates to more than %d bytes while it declares %d: the reader\'s '
                'buffer, doubled from the declared size, holds at most %d'
                % (entry.shown, limit, entry.declared, limit))
    return None


def check(path):
    """The reasons the launcher cannot install the archive whole; empty when it can."""
    size = os.path.getsize(path)
    if size >= ARCHIVE_LIMIT:
        return ["it is %d bytes; the reader reads archives below 2 GiB (%d bytes)"
                % (size, ARCHIVE_LIMIT)]
    with open(path, "rb", buffering=CHUNK) as f:
        try:
            on_disk, total, directory_size, offset, zip64 = end_record(f, size)
        except Refused as reason:
            return [str(reason)]
        f.seek(0)
        start = f.read(4)
        if start == END_RECORD and total == 0:
            return ["it holds no entry"]
        if start != LOCAL_HEADER:
            return ["it does not begin with an entry (its first bytes are no local header, as "
                    "behind the stub of a self-extracting archive); the reader finds no entry "
                    "in it: archive the files anew, without a stub"]
        if zip64 and 0xFFFFFFFF in (directory_size, offset):
            return ["its end record leaves the central directory's place to a zip64 end record "
                    "(as zip -fz writes), which the reader does not read: archive it without "
                    "zip64"]
        records = directory(f, offset)
        if len(records) > COUNT_LIMIT:
            return ['it has %d entries; the end record counts at most %d, so entry "%s" and '
                    'those after it would be lost'
                    % (len(records), COUNT_LIMIT, records[COUNT_LIMIT].shown)]
        listed = min(on_disk, total)
        if on_disk != len(records) or total != len(records):
            lost = ' (entry "%s" and those after it would be lost)' % records[listed].shown \
                if listed < len(records) else ""
            return ["its end record counts %d entries (%d on this disk) but its central directory "
                    "holds %d%s" % (total, on_disk, len(records), lost)]
        installing = install_problems(records)
        problems = []
        for index, entry in enumerate(records):
            problems += [entry_problem(f, entry)] + installing[index]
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
    lines = ['error: runtime archive "%s": %s\n' % (path, problem) for problem in problems]
    if problems:
        lines.append('error: the launcher could not install "%s" whole; the payload is not built\n'
                     % path)
    sys.stderr.buffer.write("".join(lines).encode("utf-8", "surrogateescape"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
