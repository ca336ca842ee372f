#!/usr/bin/env python3
# Gives every function of a type library's modules its entry point name.
#
#   python3 buildtools/typelib/module_entries.py IN.tlb OUT.tlb
#
# widl 8 stores the text of entry("Name") wrongly: every function of a
# module gets the same entry string "#" (the tag of the expression, not its
# text), so a client of the type library would call a function named "#".
# The IDL of this project gives every module function an entry equal to its
# own name; this step writes those names into the typelib's string table and
# points each function's entry at its name. Entries by ordinal, and entries
# that already name their function, are left alone.
#
# Layout (the MSFT format as widl writes it): a header, the typeinfo
# offsets, a directory of 15 segments {offset, length, -1, 15} whose data
# follows, then per typeinfo its member data at the absolute file offset
# `memoffset`. Strings are {u16 length, bytes} padded with 'W' to 4 bytes.
# Growing the string segment moves everything stored after it.
# Only the Python standard library is used.

import struct
import sys

HEADER_SIZE = 0x54
SEGMENTS = 15
SEG_STRING = 8
SEG_NAME = 7
SEG_TYPEINFO = 0
TYPEINFO_SIZE = 100
TKIND_MODULE = 2
FUNC_FIXED_SIZE = 24
ENTRY_IS_ORDINAL = 0x2000
HAS_DEFAULTS = 0x1000


def u32(data, pos):
    return struct.unpack_from('<i', data, pos)[0]


def fail(why):
    sys.exit(f'module_entries: {why}')


def read_name(data, name_segment, offset):
    pos = name_segment + offset
    length = data[pos + 8]
    return data[pos + 12:pos + 12 + length].decode('ascii')


def read_string(data, string_segment, offset):
    pos = string_segment + offset
    length = struct.unpack_from('<H', data, pos)[0]
    return data[pos + 2:pos + 2 + length].decode('ascii', 'replace')


def encode_string(text):
    raw = struct.pack('<H', len(text)) + text.encode('ascii')
    return raw + b'W' * (-len(raw) % 4)


def members(data, typeinfo_segment, index):
    """A typeinfo's kind and member data: (kind, functions, variables, file
    position of the records, of the name offsets, of the record offsets).
    Functions come first in the last two arrays, then variables."""
    base = typeinfo_segment + index * TYPEINFO_SIZE
    memoffset = u32(data, base + 4)
    elements = u32(data, base + 0x18)
    funcs, variables = elements & 0xFFFF, (elements >> 16) & 0xFFFF
    records = memoffset + 4
    names = records + u32(data, memoffset) + (funcs + variables) * 4
    offsets = names + (funcs + variables) * 4
    return u32(data, base) & 0xF, funcs, variables, records, names, offsets


def module_functions(data, typeinfo_segment, count):
    """(file position of the entry field, entry offset, function name offset) per function."""
    found = []
    for index in range(count):
        kind, funcs, _, records, names, offsets = members(data, typeinfo_segment, index)
        if kind != TKIND_MODULE:
            continue
        for i in range(funcs):
            record = records + u32(data, offsets + 4 * i)
            size = u32(data, record) & 0xFFFF
            flags = u32(data, record + 16)
            params = struct.unpack_from('<h', data, record + 20)[0]
            per_param = 16 if flags & HAS_DEFAULTS else 12
            optional = (size - FUNC_FIXED_SIZE - params * per_param) // 4
            if optional < 3 or flags & ENTRY_IS_ORDINAL:
                continue
            field = record + FUNC_FIXED_SIZE + 8
            found.append((field, u32(data, field), u32(data, names + 4 * i)))
    return found


class Library:
    """The parts of an MSFT file both steps edit: header, segment directory."""

    def __init__(self, path):
        self.data = bytearray(open(path, 'rb').read())
        if self.data[:4] != b'MSFT':
            fail(f'{path} is not an MSFT type library')
        varflags = u32(self.data, 0x14)
        self.typeinfos = u32(self.data, 0x20)
        self.directory = HEADER_SIZE + (4 if varflags & 0x100 else 0) + self.typeinfos * 4
        self.segments = [list(struct.unpack_from('<4i', self.data, self.directory + 16 * i))
                         for i in range(SEGMENTS)]

    def insert_into_segment(self, index, added):
        """Appends `added` to segment `index`; returns (its offset in the
        segment, the file position of the insertion, the shift of what
        followed). Segments and member data stored behind it move."""
        offset, length = self.segments[index][:2]
        if offset < 0:
            fail(f'no segment {index}')
        insert_at = offset + length
        delta = len(added)
        self.data[insert_at:insert_at] = added
        self.segments[index][1] += delta
        for segment in self.segments:
            if segment[0] >= insert_at:
                segment[0] += delta
        for i, segment in enumerate(self.segments):
            struct.pack_into('<4i', self.data, self.directory + 16 * i, *segment)
        typeinfo_segment = self.segments[SEG_TYPEINFO][0]
        for i in range(self.typeinfos):
            pos = typeinfo_segment + i * TYPEINFO_SIZE + 4
            memoffset = u32(self.data, pos)
            if memoffset >= insert_at:
                struct.pack_into('<i', self.data, pos, memoffset + delta)
        return length, insert_at, delta

    def write(self, path):
        open(path, 'wb').write(self.data)


def main():
    if len(sys.argv) != 3:
        fail('usage: module_entries.py IN.tlb OUT.tlb')
    lib = Library(sys.argv[1])
    data = lib.data
    string_offset, string_length = lib.segments[SEG_STRING][:2]
    if string_offset < 0:
        fail('no string segment')

    functions = module_functions(data, lib.segments[SEG_TYPEINFO][0], lib.typeinfos)
    added = bytearray()
    patches = []
    for field, entry, name_offset in functions:
        name = read_name(data, lib.segments[SEG_NAME][0], name_offset)
        if entry >= 0 and read_string(data, string_offset, entry) == name:
            continue
        patches.append((field, string_length + len(added)))
        added += encode_string(name)
    if not patches:
        lib.write(sys.argv[2])
        return
    _, insert_at, delta = lib.insert_into_segment(SEG_STRING, added)
    for field, offset in patches:
        struct.pack_into('<i', lib.data, field + (delta if field >= insert_at else 0), offset)
    lib.write(sys.argv[2])
    print(f'module_entries: {len(patches)} entry names written')


if __name__ == '__main__':
    main()
