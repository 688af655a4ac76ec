#!/usr/bin/env python3
"""Turns wire traces (VELMIR_TRACE files, docs/protocol.md) into seed inputs for gang_fuzz and
sim_fuzz, so that both start from real traffic.

  fuzz/seeds/from_trace.py fuzz/traces/*.trace

gang_fuzz: every chunk a channel received (rx), in order, as "arbitrary bytes" steps of that
channel, after the click that started the traffic, with time steps between them; a second
seed lets the simulated units answer by themselves after the click.
sim_fuzz: every frame the program sent (tx) to channel 1, as raw chunks, with time between.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# gang_fuzz step kinds (opcode = kind << 3 | channel - 1), see Rig::Step.
ARBITRARY, TIME, DOWNLOAD, PROGRAM, OTHER = 5, 6, 7, 8, 9
# sim_fuzz step kinds, see Rig::Step.
RAW, IDENTIFY, SIM_TIME = 3, 4, 5


def events(path):
    with open(path) as trace:
        for line in trace:
            if line.startswith('#'):
                continue
            fields = line.split()
            if len(fields) < 5:
                continue
            channel, event = int(fields[2]), fields[4]
            data = bytes(int(b, 16) for b in fields[6:]) if event in ('rx', 'tx') else b''
            yield channel, event, data


def chunks(data, size=256):
    for at in range(0, len(data), size):
        yield data[at:at + size]


def gang_seed(path, first_click):
    out = bytearray([first_click << 3])
    for channel, event, data in events(path):
        if event != 'rx' or not 1 <= channel <= 8:
            continue
        for piece in chunks(data):
            out += bytes([ARBITRARY << 3 | (channel - 1), len(piece) - 1]) + piece
        out += bytes([TIME << 3, 0, 0])
    return bytes(out)


def sim_seed(path):
    out = bytearray([0])
    for channel, event, data in events(path):
        if channel != 1 or event != 'tx':
            continue
        if data[:4] == bytes([0xC0, 0xA3, 0xA5, 0x35]):
            out += bytes([IDENTIFY])
            continue
        for piece in chunks(data):
            out += bytes([RAW, len(piece) - 1]) + piece
        out += bytes([SIM_TIME, 3])
    return bytes(out)


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as seed:
        seed.write(data)


def main(paths):
    for path in paths:
        base = os.path.splitext(os.path.basename(path))[0]
        click = DOWNLOAD if 'download' in base else PROGRAM
        write(os.path.join(HERE, 'gang_fuzz'), base + '_replayed', gang_seed(path, click))
        answered = bytes([click << 3]) + bytes([TIME << 3, 31, 1]) * 64
        write(os.path.join(HERE, 'gang_fuzz'), base + '_answered', answered)
        write(os.path.join(HERE, 'sim_fuzz'), base + '_requests', sim_seed(path))


if __name__ == '__main__':
    main(sys.argv[1:])
