#!/usr/bin/python3
"""Writes drawings with polyface meshes on several layers using ezdxf, each one twice, as R12
(NAME12.DXF) and as R2000 (NAME2000.DXF), and beside each drawing a .EXP file with what the
converter must store, computed from what ezdxf reads back from that drawing: the scale, then for
every layer in table order its vertices ((X, -Z, -Y) / scale, the DXF values taken in single
precision) and faces (zero-based, the indices reversed, with the edge bits of the positive ones; a
four-sided face as the triangles (1, 2, 3) and (1, 3, 4) with their diagonal hidden; later meshes
on a layer are appended).

usage: make_drawings.py OUTDIR
"""
import random
import re
import struct
import sys

import ezdxf
from ezdxf.render import forms

VERSIONS = ('R12', 'R2000')
PLACEHOLDER = 1e20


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


def house(version):
    """Several layers, boxes and a pyramid, two meshes on one layer, a layer without a mesh, a quad
    and a layer name longer than the table's 8 characters."""
    rnd = random.Random(1234)
    doc = ezdxf.new(version)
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
    return doc, (-12.5, 612.5)


def grid(version):
    """A mesh with a vertex exactly at the origin, and many vertices."""
    rnd = random.Random(99)
    doc = ezdxf.new(version)
    doc.layers.add('GRID')
    tris = []
    n = 30
    for i in range(n):
        for j in range(n):
            p = [(float(i + a), float(j + b), round(rnd.uniform(0, 3), 3) if (i + a, j + b) != (0, 0) else 0.0)
                 for a, b in ((0, 0), (1, 0), (1, 1), (0, 1))]
            tris.append([p[0], p[1], p[2]])
            tris.append([p[0], p[2], p[3]])
    add_mesh(doc.modelspace(), 'GRID', tris)
    return doc, (0.0, 30.0)


def raw(version):
    """Written exactly as ezdxf saves it: placeholder extents of 1e20 and -1e20."""
    rnd = random.Random(7)
    doc = ezdxf.new(version)
    doc.layers.add('PART')
    add_mesh(doc.modelspace(), 'PART', rough(box(0, 0, 0, 1, 2, 3), rnd))
    return doc, None


def solids(version):
    """ezdxf's own solids: a sphere of quads with triangles at the poles, a capped cylinder (quads
    round the side, its caps cut into triangles and quads) and a cone, with placeholder extents."""
    doc = ezdxf.new(version)
    msp = doc.modelspace()
    for name in ('BALL', 'CAN', 'CONE'):
        doc.layers.add(name)
    forms.sphere(count=16, stacks=8, radius=150, quads=True).render_polyface(msp, {'layer': 'BALL'}).optimize()
    can = forms.cylinder(count=12, radius=80, top_center=(0, 0, 200), caps=True)
    can.translate(400, 0, 0)
    can.render_polyface(msp, {'layer': 'CAN'}).optimize()
    cone = forms.cone(count=10, radius=60, apex=(0, 0, 120), caps=True)
    cone.translate(-300, 100, 0)
    cone.render_polyface(msp, {'layer': 'CONE'}).optimize()
    return doc, None


def patch_extents(path, xmin, xmax):
    """ezdxf writes placeholder extents; put real x values into the header."""
    text = open(path, encoding='ascii').read()
    text = re.sub(r'(\n  9\n\$EXTMIN\n 10\n)[^\n]*', lambda m: m.group(1) + repr(xmin), text, count=1)
    text = re.sub(r'(\n  9\n\$EXTMAX\n 10\n)[^\n]*', lambda m: m.group(1) + repr(xmax), text, count=1)
    open(path, 'w', encoding='ascii', newline='\n').write(text)


def scale_of(doc):
    """The scale the header's x extents give; never-set extents (placeholders, or the minimum above
    the maximum) count as absent."""
    hdr = doc.header
    emin = f32(hdr['$EXTMIN'][0]) if '$EXTMIN' in hdr else 0.0
    emax = f32(hdr['$EXTMAX'][0]) if '$EXTMAX' in hdr else 0.0
    if emin == 0.0 and emax == 0.0:
        return 500.0
    if abs(emin) >= PLACEHOLDER or abs(emax) >= PLACEHOLDER:
        return 500.0
    if '$EXTMIN' in hdr and '$EXTMAX' in hdr and emin > emax:
        return 500.0
    return abs(emax - emin) / 2.0 or 500.0


def edge_bits(i0, i1, i2):
    return (0x400 if i0 > 0 else 0) | (0x200 if i1 > 0 else 0) | (0x100 if i2 > 0 else 0)


def expectations(path, stats):
    doc = ezdxf.readfile(path)
    scale = scale_of(doc)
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
                i = [v.dxf.get('vtx%d' % k, 0) for k in range(4)]
                if i[3]:
                    stats['quads'] += 1
                    tris = [(i[0], i[1], -abs(i[2])), (-abs(i[0]), i[2], i[3])]
                else:
                    stats['triangles'] += 1
                    tris = [(i[0], i[1], i[2])]
                for t in tris:
                    faces.append((base + abs(t[2]) - 1, base + abs(t[1]) - 1, base + abs(t[0]) - 1, edge_bits(*t)))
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
    for name, make in (('HOUSE', house), ('GRID', grid), ('RAW', raw), ('SOLIDS', solids)):
        for version in VERSIONS:
            doc, ext = make(version)
            path = '%s/%s%s.DXF' % (out, name, version[1:])
            doc.saveas(path)
            if ext:
                patch_extents(path, *ext)
            stats = {'quads': 0, 'triangles': 0}
            open(path[:-4] + '.EXP', 'w').write(expectations(path, stats))
            if ezdxf.readfile(path).dxfversion != ('AC1009' if version == 'R12' else 'AC1015'):
                sys.exit('%s is not a %s drawing' % (path, version))
            if name in ('HOUSE', 'SOLIDS') and not (stats['quads'] and stats['triangles']):
                sys.exit('%s lacks quads or triangles: %r' % (path, stats))


if __name__ == '__main__':
    main()
