#!/usr/bin/python3
"""Writes the small font files the font tests read. Run from anywhere:
/usr/bin/python3 tests/data/fonts/make_fixtures.py (needs python3-fonttools)."""
import os
import struct

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import newTable

HERE = os.path.dirname(os.path.abspath(__file__))


def box():
    pen = TTGlyphPen(None)
    pen.moveTo((50, 0)); pen.lineTo((50, 700)); pen.lineTo((450, 700)); pen.lineTo((450, 0))
    pen.closePath()
    return pen.glyph()


def build(family, names=None, weight=400, italic_angle=0, fs_selection=0, os2=True, axes=None):
    """A tiny TrueType font with glyphs for A-Z and space. `names` replaces
    the name table with (nameID, platformID, encodingID, langID, text)."""
    fb = FontBuilder(1000, isTTF=True)
    letters = [chr(c) for c in range(ord("A"), ord("Z") + 1)]
    order = [".notdef", "space"] + letters
    fb.setupGlyphOrder(order)
    cmap = {ord(" "): "space"}
    cmap.update({ord(c): c for c in letters})
    fb.setupCharacterMap(cmap)
    glyphs = {g: box() for g in order}
    glyphs["space"] = TTGlyphPen(None).glyph()
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({g: (500, 50) for g in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": "Regular"})
    fb.setupOS2(usWeightClass=weight, fsSelection=fs_selection, sTypoAscender=800,
                sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost(italicAngle=italic_angle)
    if axes:
        fb.setupFvar(axes, [])
    font = fb.font
    if names is not None:
        table = font["name"]
        table.names = []
        for name_id, platform, encoding, lang, text in names:
            table.setName(text, name_id, platform, encoding, lang)
    if not os2:
        del font["OS/2"]
    return font


def save(font, name):
    # Fixed timestamps: running the script again gives the same bytes.
    font.recalcTimestamp = False
    font["head"].created = font["head"].modified = 3_000_000_000
    path = os.path.join(HERE, name)
    font.save(path)
    with open(path, "rb") as f:
        return f.read()


def collection(faces_bytes, announced=None, damaged=()):
    """A TrueType collection holding whole copies of single fonts (tables are
    not shared, so every face is self-contained). Faces in `damaged` get an
    offset past the end of the file."""
    count = len(faces_bytes)
    header = 12 + 4 * count
    offsets, body, at = [], b"", header
    for data in faces_bytes:
        num_tables = struct.unpack(">H", data[4:6])[0]
        directory = bytearray(data[: 12 + 16 * num_tables])
        tables = b""
        table_base = at + len(directory)
        for i in range(num_tables):
            rec = 12 + 16 * i
            offset, length = struct.unpack(">II", data[rec + 8 : rec + 16])
            chunk = data[offset : offset + length]
            struct.pack_into(">I", directory, rec + 8, table_base + len(tables))
            tables += chunk + b"\0" * (-len(chunk) % 4)
        offsets.append(at)
        body += bytes(directory) + tables
        at = header + len(body)
    for i in damaged:
        offsets[i] = 0x7FFFFFF0
    head = b"ttcf" + struct.pack(">HHI", 1, 0, count if announced is None else announced)
    return head + b"".join(struct.pack(">I", o) for o in offsets) + body


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def main():
    W, U = 3, 0  # Windows and Unicode platforms
    plain = save(build("Tavik Plain"), "plain.ttf")
    save(build("Tavik Variable", axes=[("wght", 100, 400, 900, "Weight")]), "variable.ttf")
    save(build("Tavik Slanted", italic_angle=-12), "slanted.ttf")
    save(build("Tavik Bare", os2=False), "no_os2.ttf")
    save(build("x", names=[(1, U, 3, 0, "Unicode First"), (1, W, 1, 0x0409, "English Second"),
                           (4, W, 1, 0x0409, "Full Name"), (6, W, 1, 0x0409, "PostName")]),
         "english_after_unicode.ttf")
    save(build("x", names=[(1, W, 1, 0x0412, "Korean Name"), (1, W, 1, 0x0411, "Japanese Name")]),
         "korean_japanese.ttf")
    save(build("x", names=[(1, 1, 0, 0, "Mac Only")]), "mac_only.ttf")
    save(build("x", names=[(1, W, 1, 0x0409, "  "), (16, W, 1, 0x0409, "   ")]), "blank_family.ttf")
    save(build("x", names=[(16, W, 1, 0x0409, "Typographic Only")]), "typographic_only.ttf")
    save(build("Tavik <Angle>"), "angle.ttf")
    # FreeType reads it, the HTML engine's font sanitiser refuses it.
    rejected = build("Tavik Rejected")
    del rejected["cmap"]
    save(rejected, "no_cmap.ttf")
    # A newer build of Tavik Plain: other bytes, the same faces.
    newer = build("Tavik Plain")
    newer["head"].fontRevision = 2.0
    save(newer, "plain_v2.ttf")
    a = build("Tavik Coll A")
    b = build("Tavik Coll B", weight=700)
    c = build("Tavik Coll C", italic_angle=-10)
    faces = [save(a, "_a.ttf"), save(b, "_b.ttf"), save(c, "_c.ttf")]
    for tmp in ("_a.ttf", "_b.ttf", "_c.ttf"):
        os.remove(os.path.join(HERE, tmp))
    write("three.ttc", collection(faces))
    write("damaged_middle.ttc", collection(faces, damaged=(1,)))
    write("announces_max.ttc", collection(faces[:1], announced=0xFFFFFFFF))
    write("truncated.ttc", collection(faces)[:600])
    write("not_a_font.ttf", b"this is not a font file\n" * 4)
    assert plain


if __name__ == "__main__":
    main()
