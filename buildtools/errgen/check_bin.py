#!/usr/bin/env python3
# Checks a compiled message table against errors.tsv, byte for byte.
#
#   windmc -U -h OUT -r OUT src/rsh/dll/resources/messages.mc
#   python3 buildtools/errgen/check_bin.py OUT/messages.bin [--header OUT/messages.h]
#                                     [--res FILE.res] [--tsv errors.tsv]
#
# messages.bin must be a MESSAGE_RESOURCE_DATA block: a block count, then
# {low id, high id, offset of first entry} per block, then the entries
# {length, flags, text}. Each block must cover a maximal run of consecutive
# ids, all entries UTF-16 (flags 1), each text exactly the table's text with
# its CR LF line ends and NUL padded to a 4-byte boundary.
# --header checks the RSH_MSGID_<code> values windmc wrote into its header.
# --res checks a windres .res output (windres -i OUT/messages.rc -O res -o
# FILE.res) for RT_MESSAGETABLE, name 1, language 1033 holding messages.bin.
# Exits non-zero with a list of problems if anything differs.

import argparse
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True
import gen_errors  # noqa: E402  (shares the table reader)

ID_BASE = gen_errors.MESSAGE_ID_BASE
RT_MESSAGETABLE = 11
LANG_EN_US = 0x0409


def expected_table(tsv):
    return {ID_BASE | e.code: e.text + '\r\n' * e.line_ends
            for e in gen_errors.read_table(tsv)}


def check_bin(data, expected, problems):
    if len(data) < 4:
        problems.append('file too short')
        return
    (count,) = struct.unpack_from('<I', data, 0)
    table_end = 4 + 12 * count
    if count == 0 or table_end > len(data):
        problems.append(f'bad block count {count}')
        return
    blocks = [struct.unpack_from('<III', data, 4 + 12 * i) for i in range(count)]

    ids = sorted(expected)
    runs = []
    for i in ids:
        if runs and i == runs[-1][1] + 1:
            runs[-1][1] = i
        else:
            runs.append([i, i])
    want_blocks = [tuple(r) for r in runs]
    got_blocks = [(lo, hi) for lo, hi, _ in blocks]
    if got_blocks != want_blocks:
        problems.append('block ranges differ:\n  got  '
                        + ' '.join(f'{lo:#x}-{hi:#x}' for lo, hi in got_blocks)
                        + '\n  want ' + ' '.join(f'{lo:#x}-{hi:#x}' for lo, hi in want_blocks))

    if blocks[0][0] != ID_BASE | gen_errors.FIRST_CODE or blocks[-1][1] != ID_BASE | gen_errors.LAST_CODE:
        problems.append(f'ids run {blocks[0][0]:#x}..{blocks[-1][1]:#x}, expected '
                        f'{ID_BASE | gen_errors.FIRST_CODE:#x}..{ID_BASE | gen_errors.LAST_CODE:#x}')

    found = {}
    position = table_end
    for lo, hi, offset in blocks:
        if offset != position:
            problems.append(f'block {lo:#x}: entries at {offset:#x}, expected {position:#x}')
        position = offset
        for message_id in range(lo, hi + 1):
            if position + 4 > len(data):
                problems.append(f'{message_id:#x}: entry past end of file')
                return
            length, flags = struct.unpack_from('<HH', data, position)
            if length < 4 or position + length > len(data):
                problems.append(f'{message_id:#x}: bad entry length {length}')
                return
            if length % 4:
                problems.append(f'{message_id:#x}: entry length {length} not a multiple of 4')
            if flags != 1:
                problems.append(f'{message_id:#x}: flags {flags}, expected 1 (UTF-16)')
            body = data[position + 4:position + length]
            end = 0
            while end + 1 < len(body) and body[end:end + 2] != b'\0\0':
                end += 2
            if end + 1 >= len(body):
                problems.append(f'{message_id:#x}: text has no NUL terminator')
            elif any(body[end:]):
                problems.append(f'{message_id:#x}: non-zero bytes after the terminator')
            if message_id in found:
                problems.append(f'{message_id:#x}: id appears twice')
            found[message_id] = body[:end].decode('utf-16-le', errors='replace')
            position += length
    if position != len(data):
        problems.append(f'{len(data) - position} bytes after the last entry')

    for message_id in ids:
        if message_id not in found:
            problems.append(f'{message_id:#x}: missing')
        elif found[message_id] != expected[message_id]:
            problems.append(f'{message_id:#x}: text {found[message_id]!r}, '
                            f'expected {expected[message_id]!r}')
    for message_id in sorted(set(found) - set(expected)):
        problems.append(f'{message_id:#x}: not in the table')
    return len(blocks), len(found)


def check_header(path, expected, problems):
    with open(path, encoding='ascii') as f:
        text = f.read()
    values = {}
    for code, value in re.findall(r'#define\s+RSH_MSGID_(\d+)\s+(?:\(\w+\)\s*)?(0x[0-9A-Fa-f]+)L?', text):
        values[int(code)] = int(value, 16)
    want = {i & 0xFFFF: i for i in expected}
    if set(values) != set(want):
        problems.append(f'header ids: {len(values)} symbols, expected {len(want)}')
    for code, value in values.items():
        if want.get(code) != value:
            problems.append(f'header: RSH_MSGID_{code} = {value:#x}, expected {ID_BASE | code:#x}')


def read_name(data, position):
    (first,) = struct.unpack_from('<H', data, position)
    if first == 0xFFFF:
        return struct.unpack_from('<H', data, position + 2)[0], position + 4
    end = position
    while struct.unpack_from('<H', data, end)[0] != 0:
        end += 2
    return data[position:end].decode('utf-16-le'), end + 2


def check_res(path, bin_data, problems):
    with open(path, 'rb') as f:
        data = f.read()
    position = 0
    matches = []
    while position + 8 <= len(data):
        data_size, header_size = struct.unpack_from('<II', data, position)
        kind, next_field = read_name(data, position + 8)
        name, next_field = read_name(data, next_field)
        next_field = (next_field + 3) & ~3
        _version, _memory_flags, language = struct.unpack_from('<IHH', data, next_field)
        start = position + header_size
        if (kind, name) == (RT_MESSAGETABLE, 1):
            matches.append((language, data[start:start + data_size]))
        elif kind == RT_MESSAGETABLE:
            problems.append(f'res: extra message table {name!r}')
        position = (start + data_size + 3) & ~3
    if len(matches) != 1:
        problems.append(f'res: {len(matches)} RT_MESSAGETABLE 1 resources, expected 1')
        return
    language, payload = matches[0]
    if language != LANG_EN_US:
        problems.append(f'res: language {language:#x}, expected {LANG_EN_US:#x}')
    if payload != bin_data:
        problems.append('res: resource data differs from the .bin')


def main():
    parser = argparse.ArgumentParser(description='Check a compiled message table.')
    parser.add_argument('bin')
    parser.add_argument('--tsv', default=os.path.join(HERE, 'errors.tsv'))
    parser.add_argument('--header')
    parser.add_argument('--res')
    args = parser.parse_args()

    expected = expected_table(args.tsv)
    with open(args.bin, 'rb') as f:
        bin_data = f.read()
    problems = []
    counts = check_bin(bin_data, expected, problems)
    if args.header:
        check_header(args.header, expected, problems)
    if args.res:
        check_res(args.res, bin_data, problems)
    if problems:
        print('\n'.join(problems))
        print(f'{len(problems)} problem(s)')
        return 1
    blocks, entries = counts
    print(f'ok: {entries} entries in {blocks} blocks, '
          f'ids {min(expected):#x}..{max(expected):#x}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
