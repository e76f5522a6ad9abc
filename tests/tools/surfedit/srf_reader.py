#!/usr/bin/python3
"""Independent SRF reader: prints one line per field of the surface file named on the command line."""
import struct
import sys

FIXED = {3: ("specular", "<i"), 4: ("diffuse", "<i"), 5: ("shininess", "<i"), 8: ("texture_flags", "<H"),
         11: ("transparency", "<h")}


def fmt(v):
    return ("%d" % v) if float(v).is_integer() else repr(v)


data = open(sys.argv[1], "rb").read()
pos = 0
while pos + 6 <= len(data):
    cid, length = struct.unpack_from("<Hi", data, pos)
    pos += 6
    payload = data[pos:pos + length]
    pos += length
    if cid == 1:
        print("version", struct.unpack("<H", payload)[0])
    elif cid in (2, 10):
        print("name" if cid == 2 else "image_name", payload.split(b"\0")[0].decode("ascii"))
    elif cid in FIXED:
        label, code = FIXED[cid]
        print(label, struct.unpack(code, payload)[0])
    elif cid in (6, 7):
        print("specular_color" if cid == 6 else "diffuse_color", *payload)
    elif cid == 9:
        print("texture", *(fmt(v) for v in struct.unpack("<13d", payload)))
    else:
        sys.exit("unknown chunk %d" % cid)
if pos != len(data):
    sys.exit("trailing bytes")
