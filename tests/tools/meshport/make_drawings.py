#!/usr/bin/python3
"""Writes R12 drawings with polyface meshes on several layers using ezdxf, and beside each NAME.DXF
a NAME.EXP file with what the converter must store, computed from what ezdxf reads back from the
drawing: the scale, then for every layer in table order its vertices ((X, -Z, -Y) / scale, the DXF
values taken in single precision) and faces (the first three indices, reversed, zero-based, with
the edge bits of the positive ones; later meshes on a layer are appended).

usage: make_drawings.py OUTDIR
"""
import random
import re
import struct
import sys

import ezdxf


def f32(v):
    return struct.unpack('<f', struct.pack('<f', v))[0]


def box(x0, y0, z0, dx, dy, dz):
    """A closed box as twelve triangles."""
    p = [(x0 + i * dx, y0 + j * dy, z0 + k * dz) for i in (0, 1) for j in (0, 1) for k in (0, 1)]
    quads = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    tris = []
    for a, b, c, d in quads:
        tris.append([p[a], p[b], p[c]])
        tris.append([p[a], p[c], p[d]])
    return tris


def pyramid(cx, cy, z, r, h):
    base = [(cx - r, cy - r, z), (cx + r, cy - r, z), (cx + r, cy + r, z), (cx - r, cy + r, z)]
    top = (cx, cy, z + h)
    return [[base[i], base[(i + 1) % 4], top] for i in range(4)] + [[base[0], base[2], base[1]], [base[0], base[3], base[2]]]


def rough(tris, rnd):
    """Moves every corner by a random 4-decimal amount, consistently for shared corners."""
    moved = {}
    out = []
    for t in tris:
        nt = []
        for p in t:
            if p not in moved:
                moved[p] = tuple(round(c + rnd.uniform(-0.5, 0.5), 4) for c in p)
            nt.append(moved[p])
        out.append(nt)
    return out


def add_mesh(msp, layer, faces):
    pf = msp.add_polyface(dxfattribs={'layer': layer})
    pf.append_faces(faces)
    pf.optimize()


def patch_extents(path, xmin, xmax):
    """ezdxf writes placeholder extents; put real x values into the header."""
    text = open(path, encoding='ascii').read()
    text = re.sub(r'(\n  9\n\$EXTMIN\n 10\n)[^\n]*', lambda m: m.group(1) + repr(xmin), text, count=1)
    text = re.sub(r'(\n  9\n\$EXTMAX\n 10\n)[^\n]*', lambda m: m.group(1) + repr(xmax), text, count=1)
    open(path, 'w', encoding='ascii', newline='\n').write(text)


def expectations(path):
    doc = ezdxf.readfile(path)
    emin = f32(doc.header.get('$EXTMIN', (0, 0, 0))[0])
    emax = f32(doc.header.get('$EXTMAX', (0, 0, 0))[0])
    scale = 500.0
    if emin != 0.0 or emax != 0.0:
        scale = abs(emax - emin) / 2.0
        if scale == 0.0:
            scale = 500.0
    layers = [layer.dxf.name for layer in doc.layers]
    objects = {name: ([], []) for name in layers}
    for e in doc.modelspace():
        if e.dxftype() != 'POLYLINE' or e.dxf.flags != 64:
            continue
        verts, faces = objects[e.dxf.layer]
        base = len(verts)
        for v in e.vertices:
            flags = v.dxf.flags
            if flags & 128 and not flags & 64:
                idx = [v.dxf.get('vtx0', 0), v.dxf.get('vtx1', 0), v.dxf.get('vtx2', 0)]
                edges = (0x400 if idx[0] > 0 else 0) | (0x200 if idx[1] > 0 else 0) | (0x100 if idx[2] > 0 else 0)
                faces.append((base + abs(idx[2]) - 1, base + abs(idx[1]) - 1, base + abs(idx[0]) - 1, edges))
            else:
                x, y, z = (f32(c) for c in v.dxf.location)
                verts.append((x / scale, -z / scale, -y / scale))
    lines = ['scale ' + repr(scale)]
    for name in layers:
        verts, faces = objects[name]
        lines.append('object ' + name)
        lines += ['v %r %r %r' % v for v in verts]
        lines += ['f %d %d %d %d' % f for f in faces]
    return '\n'.join(lines) + '\n'


def main():
    out = sys.argv[1]
    rnd = random.Random(1234)
    drawings = {}

    # Several layers, boxes and a pyramid, two meshes on one layer, a layer without a mesh, quads
    # (their fourth index is not used), and a layer name longer than the table's 8 characters.
    doc = ezdxf.new('R12')
    for name in ('WALL', 'ROOF', 'FLOOR', 'EMPTY', 'Structure_Main'):
        doc.layers.add(name)
    msp = doc.modelspace()
    add_mesh(msp, 'WALL', rough(box(0, 0, 0, 400, 20, 250), rnd))
    add_mesh(msp, 'ROOF', rough(pyramid(200, 10, 250, 220, 120), rnd))
    add_mesh(msp, 'FLOOR', rough(box(-10, -10, -5, 420, 40, 5), rnd))
    add_mesh(msp, 'FLOOR', rough(box(500, 0, -5, 100, 100, 5), rnd))
    add_mesh(msp, 'Structure_Main', [[(0, 0, 0), (10, 0, 0), (10, 10, 0), (0, 10, 0)],
                                     [(0, 0, 5), (10, 0, 5), (10, 10, 5)]])
    msp.add_line((0, 0, 0), (100, 100, 0), dxfattribs={'layer': 'WALL'})
    drawings['HOUSE'] = (doc, (-12.5, 612.5))

    # A mesh with a vertex exactly at the origin, and many vertices.
    doc = ezdxf.new('R12')
    doc.layers.add('GRID')
    msp = doc.modelspace()
    tris = []
    n = 30
    for i in range(n):
        for j in range(n):
            p = [(float(i + a), float(j + b), round(rnd.uniform(0, 3), 3) if (i + a, j + b) != (0, 0) else 0.0)
                 for a, b in ((0, 0), (1, 0), (1, 1), (0, 1))]
            tris.append([p[0], p[1], p[2]])
            tris.append([p[0], p[2], p[3]])
    add_mesh(msp, 'GRID', tris)
    drawings['GRID'] = (doc, (0.0, 30.0))

    # Written exactly as ezdxf saves it: placeholder extents of 1e20 and -1e20.
    doc = ezdxf.new('R12')
    doc.layers.add('PART')
    add_mesh(doc.modelspace(), 'PART', rough(box(0, 0, 0, 1, 2, 3), rnd))
    drawings['RAW'] = (doc, None)

    for name, (doc, ext) in drawings.items():
        path = '%s/%s.DXF' % (out, name)
        doc.saveas(path)
        if ext:
            patch_extents(path, *ext)
        open('%s/%s.EXP' % (out, name), 'w').write(expectations(path))


if __name__ == '__main__':
    main()
