#!/usr/bin/env python3
"""Draws the program's bitmaps and icons into res/images/.

Everything is drawn here from code, so the images can be regenerated and
reviewed as text: python3 scripts/make_images.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "res", "images")

# The standard 16-colour palette, so the images look right in 4 bits.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_RED, DARK_GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GREY, RED, GREEN, YELLOW, BLUE, MAGENTA, CYAN, WHITE = range(8, 16)

# Icons mark the pixels outside their shape with this; they become the
# transparent part of the AND mask.
CLEAR = None


# ---------------------------------------------------------------- files

def bmp4(pixels):
    """A 16-colour BMP file from rows of palette indexes, top row first."""
    height = len(pixels)
    width = len(pixels[0])
    row_bytes = ((width + 1) // 2 + 3) & ~3
    data = b""
    for row in reversed(pixels):
        packed = bytearray(row_bytes)
        for x, index in enumerate(row):
            packed[x // 2] |= index << (4 if x % 2 == 0 else 0)
        data += bytes(packed)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(data), 2835, 2835, 16, 0)
    offset = 14 + len(info) + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    return header + info + palette + data


def bmp8(pixels, colours):
    """A 256-colour BMP file from rows of indexes into colours (<= 256)."""
    height = len(pixels)
    width = len(pixels[0])
    row_bytes = (width + 3) & ~3
    data = b"".join(bytes(row) + bytes(row_bytes - width) for row in reversed(pixels))
    table = list(colours) + [(0, 0, 0)] * (256 - len(colours))
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in table)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(data), 2835, 2835, 256, 0)
    offset = 14 + len(info) + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    return header + info + palette + data


def ico4(pixels):
    """A one-image 16-colour .ico; CLEAR pixels are masked out."""
    return ico([ico4_image(pixels)])


def and_mask(rows, transparent):
    """An icon's AND mask, bottom row first: a set bit for each pixel that
    transparent(pixel) says is see-through."""
    mask_bytes = ((len(rows[0]) + 7) // 8 + 3) & ~3
    mask = b""
    for row in reversed(rows):
        packed = bytearray(mask_bytes)
        for x, p in enumerate(row):
            if transparent(p):
                packed[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(packed)
    return mask


def ico(images):
    """A multi-image .ico from (width, height, bit count, image bytes)."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for width, height, bits, image in images:
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 16 if bits == 4 else 0,
                               0, 1, bits, len(image), offset)
        offset += len(image)
    return directory + entries + b"".join(image for _, _, _, image in images)


def ico4_image(pixels):
    """A 16-colour icon image for ico(); CLEAR pixels are masked out."""
    height = len(pixels)
    width = len(pixels[0])
    colour_rows = [[BLACK if p is CLEAR else p for p in row] for row in pixels]
    # The colour part of an icon is a BMP's palette and pixels, without its
    # file and info headers.
    colour = bmp4(colour_rows)[14 + 40:]
    mask = and_mask(pixels, lambda p: p is CLEAR)
    # The header's height counts the colour and mask halves together.
    info = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 4, 0,
                       len(colour) - 64 + len(mask), 0, 0, 16, 0)
    return width, height, 4, info + colour + mask


def ico32_image(rgba):
    """A 32-bit icon image with alpha from rows of (r, g, b, a), top row
    first; the AND mask covers the fully transparent pixels, for whoever
    draws without alpha."""
    height = len(rgba)
    width = len(rgba[0])
    colour = b"".join(struct.pack("<BBBB", b, g, r, a) for row in reversed(rgba)
                      for r, g, b, a in row)
    mask = and_mask(rgba, lambda p: p[3] == 0)
    info = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0,
                       len(colour) + len(mask), 0, 0, 0, 0)
    return width, height, 32, info + colour + mask


# ---------------------------------------------------------------- drawing

def canvas(width, height, fill):
    return [[fill] * width for _ in range(height)]


def put(c, x, y, colour):
    if 0 <= y < len(c) and 0 <= x < len(c[0]):
        c[y][x] = colour


def rect(c, x0, y0, x1, y1, colour):
    """Filled rectangle, corners included."""
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            put(c, x, y, colour)


def frame(c, x0, y0, x1, y1, colour):
    """Rectangle outline, corners included."""
    rect(c, x0, y0, x1, y0, colour)
    rect(c, x0, y1, x1, y1, colour)
    rect(c, x0, y0, x0, y1, colour)
    rect(c, x1, y0, x1, y1, colour)


def line(c, x0, y0, x1, y1, colour, width=1):
    """Straight line; each step stamps a width x width square."""
    steps = max(abs(x1 - x0), abs(y1 - y0), 1)
    for i in range(steps + 1):
        x = x0 + (2 * i * (x1 - x0) + steps) // (2 * steps)
        y = y0 + (2 * i * (y1 - y0) + steps) // (2 * steps)
        rect(c, x, y, x + width - 1, y + width - 1, colour)


def disc(c, cx, cy, radius, colour):
    """Filled circle around a centre that may sit between pixels."""
    for y in range(len(c)):
        for x in range(len(c[0])):
            if (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius:
                c[y][x] = colour


def polygon(c, points, colour):
    """Filled polygon: pixels whose centre lies inside (even-odd rule)."""
    for y in range(len(c)):
        py = y + 0.5
        for x in range(len(c[0])):
            px = x + 0.5
            inside = False
            for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
                if (ay > py) != (by > py):
                    if px < ax + (py - ay) * (bx - ax) / (by - ay):
                        inside = not inside
            if inside:
                c[y][x] = colour


def outline(c, colour, background):
    """Recolour the shape's pixels that touch the background."""
    h, w = len(c), len(c[0])
    edge = []
    for y in range(h):
        for x in range(w):
            if c[y][x] == background:
                continue
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                nx, ny = x + dx, y + dy
                if not (0 <= nx < w and 0 <= ny < h) or c[ny][nx] == background:
                    edge.append((x, y))
                    break
    for x, y in edge:
        c[y][x] = colour


def sprite(art, key):
    """Pixels from rows of characters, each looked up in key."""
    return [[key[ch] for ch in row] for row in art]


def mirror_left_half(c, x0, y0, x1, y1):
    """Copy the left half of a box onto its right half (for symmetric shapes)."""
    for y in range(y0, y1 + 1):
        for x in range(x0, (x0 + x1 + 1) // 2):
            c[y][x0 + x1 - x] = c[y][x]


# Pixel font for the logo text: 7 rows, lower case sits on rows 2..6.
FONT = {
    "Q": [".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"],
    "u": ["....", "....", "#..#", "#..#", "#..#", "#..#", ".###"],
    "o": ["....", "....", ".##.", "#..#", "#..#", "#..#", ".##."],
    "r": ["....", "....", "#.##", "##..", "#...", "#...", "#..."],
    "v": [".....", ".....", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."],
    "e": ["....", "....", ".##.", "#..#", "####", "#...", ".###"],
    "l": ["#.", "#.", "#.", "#.", "#.", "#.", ".#"],
    # Bold capitals for the VIP bitmap, 9 rows.
    "V": ["##...##", "##...##", "##...##", ".##.##.", ".##.##.", ".##.##.",
          "..###..", "..###..", "...#..."],
    "I": ["##"] * 9,
    "P": ["#####.", "##..##", "##..##", "##..##", "#####.", "##....", "##....",
          "##....", "##...."],
    ".": ["..", "..", "..", "..", "..", "..", "..", "##", "##"],
}


def text_width(s, scale=1, gap=1):
    return sum(len(FONT[ch][0]) * scale for ch in s) + gap * scale * (len(s) - 1)


def text(c, x, y, s, colour, scale=1, gap=1):
    """Draws s with its top-left at (x, y). colour may be a function of the
    row inside the glyph, for gradients."""
    for ch in s:
        glyph = FONT[ch]
        for gy, bits in enumerate(glyph):
            for gx, bit in enumerate(bits):
                if bit == "#":
                    for sy in range(scale):
                        row = gy * scale + sy
                        ink = colour(row) if callable(colour) else colour
                        rect(c, x + gx * scale, y + row, x + gx * scale + scale - 1, y + row, ink)
        x += (len(glyph[0]) + gap) * scale


def envelope(c, x0, y0, x1, y1, body, edge, thick=1):
    """Closed envelope: body, rim and a V-shaped flap reaching mid-height."""
    rect(c, x0, y0, x1, y1, body)
    for i in range(thick):
        frame(c, x0 + i, y0 + i, x1 - i, y1 - i, edge)
    mid = (x0 + x1) // 2
    tip = y0 + (y1 - y0) * 3 // 5
    line(c, x0 + thick, y0 + thick - 1, mid - thick + 1, tip, edge, thick)
    mirror_left_half(c, x0, y0, x1, y1)


# ---------------------------------------------------------------- tray icons

def tray_envelope(body, edge):
    """The envelope all four tray icons share; 2-pixel lines so it still
    reads when the shell shrinks it to 16 x 16."""
    c = canvas(32, 32, CLEAR)
    envelope(c, 1, 7, 30, 26, body, edge, thick=2)
    return c


def icon_idle():
    """AG1: a white envelope with a blue rim; calm."""
    return tray_envelope(WHITE, BLUE)


def icon_mail_waiting():
    """FOUND1: a yellow envelope with a big red badge, so the state is
    obvious from colour alone."""
    c = tray_envelope(YELLOW, NAVY)
    disc(c, 23.5, 8.5, 8.5, DARK_RED)
    disc(c, 23.5, 8.5, 7.2, RED)
    # An exclamation mark on the badge.
    rect(c, 23, 3, 24, 10, WHITE)
    rect(c, 23, 12, 24, 13, WHITE)
    return c


def icon_error():
    """ERR: the envelope crossed out by a heavy red X."""
    c = tray_envelope(WHITE, BLUE)
    for width, colour in ((7, DARK_RED), (5, RED)):
        inset = (7 - width) // 2
        line(c, 3 + inset, 4 + inset, 22 + inset, 23 + inset, colour, width)
        line(c, 22 + inset, 4 + inset, 3 + inset, 23 + inset, colour, width)
    return c


def icon_disabled():
    """DISABLED: the same envelope in greys only, as if switched off."""
    return tray_envelope(SILVER, GREY)


def icon_filter():
    """Icon 132: a funnel with a drop falling from its spout."""
    c = canvas(32, 32, CLEAR)
    # Cone and spout, symmetric about x = 16.
    polygon(c, [(2, 5), (30, 5), (19, 17), (19, 27), (13, 27), (13, 17)], CYAN)
    # Shading: the right side is in shadow, a light stripe on the left.
    polygon(c, [(20, 5), (30, 5), (19, 17), (19, 27), (17, 27), (17, 17)], TEAL)
    line(c, 7, 7, 14, 16, WHITE)
    # The open top seen from above.
    polygon(c, [(2, 5), (8, 2), (24, 2), (30, 5), (24, 8), (8, 8)], NAVY)
    polygon(c, [(5, 5), (9, 3), (23, 3), (27, 5), (23, 7), (9, 7)], TEAL)
    outline(c, BLACK, CLEAR)
    rect(c, 15, 29, 16, 31, BLUE)
    return c


# The tray icons at the sizes a shell asks for (16 at 100 %, 20 at 125 %,
# 24 at 150 %, 32 and 48 for larger scales), drawn for each size in 32-bit
# colour: a list of shapes in a 32 x 32 design, painted in order and sampled
# 4 x 4 times a pixel, so edges get partial alpha instead of steps.
TRAY_ICON_SIZES = (16, 20, 24, 32, 48)
SAMPLES = 4


def shape_rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def shape_frame(x0, y0, x1, y1, thick):
    outer = shape_rect(x0, y0, x1, y1)
    inner = shape_rect(x0 + thick, y0 + thick, x1 - thick, y1 - thick)
    return lambda x, y: outer(x, y) and not inner(x, y)


def shape_disc(cx, cy, radius):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def shape_stroke(x0, y0, x1, y1, width):
    """A straight stroke with square ends' corners rounded off."""
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        px, py = x0 + t * dx - x, y0 + t * dy - y
        return px * px + py * py <= width * width / 4
    return inside


def snap(value, size):
    """A design coordinate on the pixel grid of the size, in design units."""
    return round(value * size / 32) * 32 / size


def render(shapes, size):
    """Rows of (r, g, b, a) from (shape, palette index) pairs, last on top."""
    rows = []
    step = 32 / (size * SAMPLES)
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = covered = 0
            for sy in range(SAMPLES):
                y = (py * SAMPLES + sy + 0.5) * step
                for sx in range(SAMPLES):
                    x = (px * SAMPLES + sx + 0.5) * step
                    for inside, colour in reversed(shapes):
                        if inside(x, y):
                            cr, cg, cb = PALETTE[colour]
                            r, g, b, covered = r + cr, g + cg, b + cb, covered + 1
                            break
            if covered:
                n = SAMPLES * SAMPLES
                row.append((round(r / covered), round(g / covered), round(b / covered),
                            round(255 * covered / n)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def envelope_shapes(size, body, edge):
    """The envelope of the tray icons, its straight edges on whole pixels of
    the size; lines at least a pixel wide."""
    thick = max(2.0, snap(2, size))
    x0, y0, x1, y1 = snap(1, size), snap(7, size), snap(31, size), snap(27, size)
    mid = (x0 + x1) / 2
    tip = y0 + (y1 - y0) * 3 / 5
    half = thick / 2
    return [
        (shape_rect(x0, y0, x1, y1), body),
        (shape_frame(x0, y0, x1, y1, thick), edge),
        (shape_stroke(x0 + half, y0 + half, mid, tip, thick), edge),
        (shape_stroke(x1 - half, y0 + half, mid, tip, thick), edge),
    ]


def shapes_idle(size):
    return envelope_shapes(size, WHITE, BLUE)


def shapes_mail_waiting(size):
    badge_x, badge_y = 23.5, 8.5
    mark = max(2.0, snap(2, size))
    left = snap(badge_x - mark / 2, size)
    return envelope_shapes(size, YELLOW, NAVY) + [
        (shape_disc(badge_x, badge_y, 8.5), DARK_RED),
        (shape_disc(badge_x, badge_y, 7.2), RED),
        (shape_rect(left, snap(3, size), left + mark, snap(11, size)), WHITE),
        (shape_rect(left, snap(12, size), left + mark, snap(12, size) + mark), WHITE),
    ]


def shapes_error(size):
    shapes = envelope_shapes(size, WHITE, BLUE)
    for width, colour in ((7, DARK_RED), (5, RED)):
        shapes.append((shape_stroke(4, 5, 26, 27, width), colour))
        shapes.append((shape_stroke(26, 5, 4, 27, width), colour))
    return shapes


def shapes_disabled(size):
    return envelope_shapes(size, SILVER, GREY)


def tray_icon(pixels4, shapes):
    """Every size in 32-bit colour, and the 16-colour 32 x 32 image for
    displays without alpha."""
    images = [ico32_image(render(shapes(size), size)) for size in TRAY_ICON_SIZES]
    return ico(images + [ico4_image(pixels4)])


# ---------------------------------------------------------------- filter bitmaps
# 30 x 16 on silver: silver is the first pixel, so the list draws it in the
# window colour and the legend in the 3-D face colour. Silver is used for
# nothing else, or those pixels would change too.

def letter_sheet():
    """A sheet of paper with a folded corner and lines of writing."""
    c = canvas(30, 16, SILVER)
    x0, y0, x1, y1 = 9, 1, 20, 14
    polygon(c, [(x0, y0), (x1 - 3, y0), (x1 + 1, y0 + 4), (x1 + 1, y1 + 1), (x0, y1 + 1)], WHITE)
    outline(c, BLACK, SILVER)
    # The folded corner.
    line(c, x1 - 3, y0 + 1, x1 - 3, y0 + 4, GREY)
    line(c, x1 - 3, y0 + 4, x1, y0 + 4, GREY)
    for y, length in ((5, 6), (7, 8), (9, 8), (11, 5)):
        line(c, x0 + 2, y, x0 + 1 + length, y, NAVY)
    return c


def filter_show():
    """Bitmap 135, show: the letter sheet."""
    return letter_sheet()


def filter_hide():
    """Bitmap 136, do not show: the letter sheet crossed out in blue."""
    c = letter_sheet()
    line(c, 7, 1, 21, 14, BLUE, 2)
    line(c, 21, 1, 7, 14, BLUE, 2)
    return c


def filter_vip():
    """Bitmap 134, VIP: V.I.P. in red with a darker drop shadow."""
    c = canvas(30, 16, SILVER)
    x = (30 - text_width("V.I.P.")) // 2
    text(c, x + 1, 4, "V.I.P.", DARK_RED)
    text(c, x, 3, "V.I.P.", RED)
    return c


# ---------------------------------------------------------------- account dialog

def open_file():
    """BMP_OPEN, 16 x 14: an open yellow folder for the browse buttons.
    Too small for shapes to come out clean, so it is drawn pixel by pixel."""
    return sprite([
        ".KKKK...........",
        "KYYYYK..........",
        "KYYYYYKKKKKK....",
        "KYWWWWWWWWYK....",
        "KYWWWWWWWWYK....",
        "KYWKKKKKKKKKKKKK",
        "KYYKYYYYYYYYYYK.",
        "KYYKYYYYYYYYYYK.",
        "KYKYYYYYYYYYYK..",
        "KYKYYYYYYYYYYK..",
        "KKYYYYYYYYYYK...",
        "KKOOOOOOOOOOK...",
        "KKKKKKKKKKKKK...",
        # A silver bottom-left pixel, like the other bitmaps.
        "................",
    ], {".": SILVER, "K": BLACK, "Y": YELLOW, "O": OLIVE, "W": WHITE})


def setup_logo():
    """SETUP_LOGO, 48 x 32: the envelope mark over the word Quorvel."""
    c = canvas(48, 32, SILVER)
    envelope(c, 11, 2, 36, 18, WHITE, NAVY)
    disc(c, 33.5, 4.5, 3.5, RED)
    text(c, (48 - text_width("Quorvel")) // 2, 22, "Quorvel", NAVY)
    return c


# ---------------------------------------------------------------- menu logo

def logo_quorvel():
    """QUORVEL, 100 x 26, 256 colours: envelope mark and the word Quorvel
    in blue shading down to navy. Returns (pixels, colour table)."""
    colours = list(PALETTE)

    def add(rgb):
        colours.append(rgb)
        return len(colours) - 1

    # Not (128,128,128) or (223,223,223): the 3-D mapping would take them.
    shadow = add((150, 150, 160))
    ink_top, ink_bottom = (40, 90, 210), (0, 20, 110)
    ink = [add(tuple(a + (b - a) * i // 13 for a, b in zip(ink_top, ink_bottom)))
           for i in range(14)]
    rim = add((0, 40, 140))
    paper = add((255, 255, 248))

    c = canvas(100, 26, SILVER)
    envelope(c, 3, 6, 23, 19, paper, rim)
    line(c, 4, 19, 10, 13, rim)
    line(c, 22, 19, 16, 13, rim)
    disc(c, 21.0, 7.0, 2.6, RED)
    x = 28
    text(c, x + 1, 7, "Quorvel", shadow, scale=2)
    text(c, x, 6, "Quorvel", lambda row: ink[row], scale=2)
    return c, colours


# ---------------------------------------------------------------- colour marks

def colour_mark(colour):
    """A 12 x 12 mark: a rounded square of the account's colour, dark rim.

    The corner pixels take the menu's own background colour (silver is
    mapped to the 3-D face colour when loaded with LR_LOADMAP3DCOLORS).
    """
    size = 12
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            corner = (x in (0, size - 1)) and (y in (0, size - 1))
            rim = x in (0, size - 1) or y in (0, size - 1)
            if corner:
                row.append(SILVER)
            elif rim:
                row.append(GREY)
            else:
                row.append(colour)
        rows.append(row)
    return rows


def write(name, data):
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    for name, colour in (("red", RED), ("green", GREEN), ("blue", BLUE),
                         ("yellow", YELLOW), ("white", WHITE)):
        write(f"mark_{name}.bmp", bmp4(colour_mark(colour)))

    write("icon_ag1.ico", tray_icon(icon_idle(), shapes_idle))
    write("icon_found1.ico", tray_icon(icon_mail_waiting(), shapes_mail_waiting))
    write("icon_err.ico", tray_icon(icon_error(), shapes_error))
    write("icon_disabled.ico", tray_icon(icon_disabled(), shapes_disabled))
    write("icon_filter.ico", ico4(icon_filter()))

    write("filter_vip.bmp", bmp4(filter_vip()))
    write("filter_show.bmp", bmp4(filter_show()))
    write("filter_hide.bmp", bmp4(filter_hide()))

    write("open_file.bmp", bmp4(open_file()))
    write("setup_logo.bmp", bmp4(setup_logo()))

    pixels, colours = logo_quorvel()
    write("logo_quorvel.bmp", bmp8(pixels, colours))


if __name__ == "__main__":
    main()
