#!/usr/bin/env python3
"""Writes the assembly that embeds a binary resource file (rcc --binary) so that the bytes of one
resource in it start on a page boundary: usage

  payload_assembly.py RCC RESOURCE SYMBOL OUTPUT.s

RESOURCE is a path such as "/release_patch/Tavex Lumora.exe"; it must be stored uncompressed.
The data lands in a read-only section aligned to a page and preceded by the padding that puts
the resource's first byte on a page boundary. A loadable segment keeps file offsets and
addresses congruent modulo the page size, so those bytes start a page both in the executable
file and in memory, and the kernel copies them to a file in whole pages. SYMBOL names the start
of the data, which QResource::registerResource takes as it is.
"""

import struct
import sys

PAGE = 4096
DIRECTORY = 0x02
COMPRESSED = 0x01 | 0x04           # zlib, zstd


class Rcc:
    """The resource tree of a binary resource file: header, tree, names, data (format 1 to 3)."""

    def __init__(self, path):
        self.path = path
        self.file = None
        with open(path, "rb") as f:
            header = f.read(20)
        if len(header) != 20 or header[:4] != b"qres":
            raise ValueError("%s is not a binary resource file" % path)
        self.version, self.tree, self.data, self.names = struct.unpack(">IIII", header[4:20])
        self.node_size = 14 if self.version == 1 else 22

    def _read(self, offset, size):
        self.file.seek(offset)
        data = self.file.read(size)
        if len(data) != size:
            raise ValueError("%s ends inside its resource tree" % self.path)
        return data

    def _node(self, index):
        """(name offset, flags, (child count, first child) or data offset)"""
        raw = self._read(self.tree + index * self.node_size, 14)
        name, flags = struct.unpack(">IH", raw[:6])
        if flags & DIRECTORY:
            return name, flags, struct.unpack(">II", raw[6:14])
        return name, flags, struct.unpack(">I", raw[10:14])[0]

    def _name(self, offset):
        length = struct.unpack(">H", self._read(self.names + offset, 2))[0]
        return self._read(self.names + offset + 6, 2 * length).decode("utf-16-be")

    def data_offset(self, resource):
        """The file offset of the resource's first byte, and its flags."""
        with open(self.path, "rb") as self.file:
            index = 0
            for part in [p for p in resource.split("/") if p]:
                _, flags, children = self._node(index)
                if not flags & DIRECTORY:
                    raise KeyError(resource)
                count, first = children
                index = next((i for i in range(first, first + count)
                              if self._name(self._node(i)[0]) == part), None)
                if index is None:
                    raise KeyError(resource)
            _, flags, offset = self._node(index)
            if flags & DIRECTORY:
                raise KeyError(resource)
            # Each file's data is its length (4 bytes) followed by its bytes.
            return self.data + offset + 4, flags


def assembly_string(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def main(argv):
    if len(argv) != 5:
        sys.stderr.write("usage: payload_assembly.py RCC RESOURCE SYMBOL OUTPUT.s\n")
        return 2
    rcc, resource, symbol, output = argv[1:]
    try:
        start, flags = Rcc(rcc).data_offset(resource)
    except KeyError:
        sys.stderr.write("%s holds no resource %s\n" % (rcc, resource))
        return 1
    except ValueError as error:
        sys.stderr.write("%s\n" % error)
        return 1
    if flags & COMPRESSED:
        sys.stderr.write("%s: %s is stored compressed; it must be stored as it is\n" % (rcc, resource))
        return 1
    padding = -start % PAGE
    with open(output, "w") as out:
        out.write("""/* Written by payload_assembly.py: %(rcc)s, with the bytes of %(resource)s
   (at offset %(start)d) on a page boundary. */
\t.section .rodata.%(symbol)s,"a",@progbits
\t.balign %(page)d
\t.skip %(padding)d
\t.globl %(symbol)s
\t.hidden %(symbol)s
\t.type %(symbol)s,@object
%(symbol)s:
\t.incbin %(path)s
\t.size %(symbol)s, . - %(symbol)s
\t.section .note.GNU-stack,"",@progbits
""" % {"rcc": rcc, "resource": resource, "start": start, "symbol": symbol, "page": PAGE,
       "padding": padding, "path": assembly_string(rcc)})
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
