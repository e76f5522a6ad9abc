#!/usr/bin/python3
# Writes the seed flics of the flic reader's fuzz target into fuzz/seeds/flic (small files, one chunk
# kind or two each), each behind the machine byte 0 that the fuzz harness reads first.
import os
import struct
import sys

def chunk(kind, body):
    if len(body) % 2:
        body += b'\0'
    return struct.pack('<IH', 6 + len(body), kind) + body

def frame(chunks, kind=0xF1FA):
    data = b''.join(chunks)
    return struct.pack('<IHH8x', 16 + len(data), kind, len(chunks)) + data

def flic(magic, w, h, frames):
    data = b''.join(frames)
    head = struct.pack('<IHHHHHHI', 128 + len(data), magic, len(frames), w, h, 8, 3, 28)
    return head + b'\0' * (128 - len(head)) + data

W, H = 16, 8
colors = struct.pack('<HBB', 1, 0, 4) + bytes(range(12))
brun = b''.join(bytes([2, 8, 7, 0xF8]) + bytes(range(y, y + 8)) for y in range(H))
lc = struct.pack('<HH', 2, 2) + bytes([1, 3, 2, 9, 9]) + bytes([1, 0, 0xFE, 5])
delta = struct.pack('<HhHH', 2, -2, 0x8007, 1) + bytes([2, 1, 4, 5]) + struct.pack('<H', 1) + bytes([0, 0xFF, 1, 2])
copy = bytes((x * y) & 0xFF for y in range(H) for x in range(W))

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'fuzz', 'seeds', 'flic')
os.makedirs(out, exist_ok=True)
seeds = {
    'flc.flc': flic(0xAF12, W, H, [frame([chunk(4, colors), chunk(15, brun)]), frame([chunk(7, delta)])]),
    'fli.fli': flic(0xAF11, W, H, [frame([chunk(11, colors), chunk(15, brun)]), frame([chunk(12, lc)])]),
    'copy.flc': flic(0xAF12, W, H, [frame([], 0xF100), frame([chunk(13, b''), chunk(16, copy), chunk(4, colors)])]),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(b'\0' + data)
