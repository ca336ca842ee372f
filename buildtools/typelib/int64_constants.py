#!/usr/bin/env python3
# Makes named constants of a type library's enumerations 64-bit integers.
#
#   python3 buildtools/typelib/int64_constants.py IN.tlb OUT.tlb NAME...
#
# widl writes every enumerator as a 32-bit int, and writes no constants of
# a module at all; INVALID_CLIENT must have the type of the client handle,
# a signed 64-bit integer (VT_I8), so that an automation client compares
# the two without a conversion. This step gives each named enumerator the
# type VT_I8 and its value as a VT_I8 in the custom-data segment.
#
# An enumerator's record (in its typeinfo's member data) holds the encoded
# type at +4 and, for a constant, the value at +16: either packed into the
# word (negative) or the offset of {u16 vt, value} in the custom data.
# Only the Python standard library is used.

import struct
import sys

from module_entries import Library, SEG_NAME, SEG_TYPEINFO, fail, members, read_name, u32

SEG_CUSTDATA = 11
TKIND_ENUM = 0
VT_I8 = 20
ENCODED_I8 = -0x7FEBFFEC  # 0x80140014: a base type, VT_I8


def value_of(data, custdata, word):
    if word < 0:
        value = word & 0x3FFFFFF
        return value - (1 << 26) if value & (1 << 25) else value
    vt = struct.unpack_from('<H', data, custdata + word)[0]
    if vt in (2, 18):
        return struct.unpack_from('<h' if vt == 2 else '<H', data, custdata + word + 2)[0]
    if vt in (3, 19, 22, 23):
        return struct.unpack_from('<i' if vt in (3, 22) else '<I', data, custdata + word + 2)[0]
    fail(f'constant of type {vt} at {word}')


def enumerators(lib):
    """(file position of the record, name) of every enumerator."""
    data = lib.data
    found = []
    for index in range(lib.typeinfos):
        kind, funcs, variables, records, names, offsets = members(data, lib.segments[SEG_TYPEINFO][0], index)
        if kind != TKIND_ENUM:
            continue
        for i in range(funcs, funcs + variables):
            name = read_name(data, lib.segments[SEG_NAME][0], u32(data, names + 4 * i))
            found.append((records + u32(data, offsets + 4 * i), name))
    return found


def main():
    if len(sys.argv) < 4:
        fail('usage: int64_constants.py IN.tlb OUT.tlb NAME...')
    lib = Library(sys.argv[1])
    wanted = sys.argv[3:]
    for name in wanted:
        # Found again each time: an insertion moves the records behind it.
        records = [record for record, found in enumerators(lib) if found == name]
        if len(records) != 1:
            fail(f'{len(records)} enumerators named {name}')
        record = records[0]
        custdata = lib.segments[SEG_CUSTDATA][0]
        value = value_of(lib.data, custdata, u32(lib.data, record + 16))
        entry = struct.pack('<Hq', VT_I8, value) + b'WW'
        offset, insert_at, delta = lib.insert_into_segment(SEG_CUSTDATA, entry)
        if record >= insert_at:
            record += delta
        struct.pack_into('<i', lib.data, record + 4, ENCODED_I8)
        struct.pack_into('<i', lib.data, record + 16, offset)
    lib.write(sys.argv[2])
    print(f'int64_constants: {", ".join(wanted)} now VT_I8')


if __name__ == '__main__':
    main()
