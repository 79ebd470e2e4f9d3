#!/usr/bin/env python3
"""Writes the sample runtime archive of the main tool: usage make_sample_archive.py OUTPUT.zip

Every entry lies under "TAVEX HALVERN/", and each folder entry comes before the entries inside it,
because the launcher creates one folder level at a time while it extracts. 80 entries (9 folders,
71 files) so each entry carries an even share of the extraction progress. The output is the same
bytes on every run (fixed times, fixed content), so the payload does not change between builds.
"""

import hashlib
import os
import sys
import zipfile

TOP = "TAVEX HALVERN/"
FIXED_TIME = (2024, 1, 1, 0, 0, 0)
FAT_HOST = 0                     # written as a Windows tool writes it
FAT_DIRECTORY = 0x10
FAT_ARCHIVE = 0x20

# folder -> number of files directly inside it; dict order is the archive order.
LAYOUT = {
    "": 20,
    "platforms/": 4,
    "styles/": 3,
    "imageformats/": 9,
    "translations/": 6,
    "data/": 8,
    "data/profiles/": 7,
    "docs/": 5,
    "plugins/": 9,
}
EXPECTED_FOLDERS = 9
EXPECTED_FILES = 71


def file_content(path, index):
    """Deterministic content: text for even files, incompressible bytes for odd ones."""
    size = 256 + (index * 613) % 3840
    if index % 2 == 0:
        line = ("%s: sample runtime file %d\r\n" % (path, index)).encode("utf-8")
        return (line * (size // len(line) + 1))[:size]
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(("%s#%d" % (path, counter)).encode("utf-8")).digest()
        counter += 1
    return bytes(out[:size])


def file_name(folder, index):
    kinds = [".dll", ".dat", ".cfg", ".bin"]
    stem = folder.strip("/").replace("/", "_") or "runtime"
    return "%s%s%s_%02d%s" % (TOP, folder, stem, index, kinds[index % len(kinds)])


def folder_info(name):
    info = zipfile.ZipInfo(name, FIXED_TIME)
    info.create_system = FAT_HOST
    info.external_attr = FAT_DIRECTORY
    info.compress_type = zipfile.ZIP_STORED
    return info


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_sample_archive.py OUTPUT.zip\n")
        return 2
    output = sys.argv[1]
    temporary = output + ".part"
    folders = files = 0
    index = 0
    with zipfile.ZipFile(temporary, "w") as archive:
        for folder, count in LAYOUT.items():
            archive.writestr(folder_info(TOP + folder), b"")
            folders += 1
            for _ in range(count):
                name = file_name(folder, index)
                info = zipfile.ZipInfo(name, FIXED_TIME)
                info.create_system = FAT_HOST
                info.external_attr = FAT_ARCHIVE
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, file_content(name, index))
                files += 1
                index += 1
    if (folders, files) != (EXPECTED_FOLDERS, EXPECTED_FILES):
        os.remove(temporary)
        sys.stderr.write("layout gives %d folders and %d files\n" % (folders, files))
        return 1
    os.replace(temporary, output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
