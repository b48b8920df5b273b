#!/usr/bin/env python3
"""Reads the barcode of a label preview (vexo-preview's 1-bit PNG, one pixel a
dot) with zbarimg, as a scanner sees a label: a white border around it and
three pixels a dot. Prints what zbarimg read, or nothing.

    barcode_read.py LABEL.png
"""
import struct
import subprocess
import sys
import tempfile
import zlib

BORDER = 16  # dots of white around the label
SCALE = 3


def png_rows(path):
    """The rows of a 1-bit grey PNG as lists of 0 (black) and 1 (white)."""
    data = open(path, 'rb').read()
    at, idat, width, height = 8, b'', 0, 0
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour = struct.unpack('>IIBB', body[:10])
            if depth != 1 or colour != 0:
                sys.exit('not a 1-bit grey PNG: ' + path)
        elif kind == b'IDAT':
            idat += body
        at += 12 + length
    raw, stride = zlib.decompress(idat), (width + 7) // 8
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - 1] if x else 0
            up, corner = previous[x], previous[x - 1] if x else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([(line[x // 8] >> (7 - x % 8)) & 1 for x in range(width)])
        previous = line
    return width, height, rows


def main():
    width, height, rows = png_rows(sys.argv[1])
    out_width = (width + 2 * BORDER) * SCALE
    pixels = bytearray()
    white = bytes([255]) * out_width
    for _ in range(BORDER * SCALE):
        pixels += white
    for row in rows:
        line = bytearray([255]) * (BORDER * SCALE)
        for value in row:
            line += bytes([255 if value else 0]) * SCALE
        line += bytearray([255]) * (BORDER * SCALE)
        for _ in range(SCALE):
            pixels += line
    for _ in range(BORDER * SCALE):
        pixels += white
    with tempfile.NamedTemporaryFile(suffix='.pgm') as pgm:
        pgm.write(b'P5\n%d %d\n255\n' % (out_width, len(pixels) // out_width) + pixels)
        pgm.flush()
        read = subprocess.run(['zbarimg', '-q', '--raw', pgm.name], capture_output=True, text=True)
    print(read.stdout.strip())


if __name__ == '__main__':
    main()
