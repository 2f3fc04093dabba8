#!/usr/bin/env python3
"""Writes real files of the types that the lost data search sizes, into OUTDIR:
JPEG (cjpeg, one with an Exif thumbnail, one progressive), PNG, GIF, BMP, WAV,
ZIP (deflated, with a comment), PDF (with an incremental update), PE and DOS
executables, TAR and RTF. Deterministic for a given SEED.
Usage: found_files.py OUTDIR [SEED]"""
import io
import os
import random
import struct
import subprocess
import sys
import tarfile
import wave
import zipfile
import zlib


def ppm(width, height, rng):
    # Smooth shapes with some noise: compresses like a photograph, not like noise.
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            rows += bytes(((x * 3 + y) % 256, (y * 5 + rng.randrange(24)) % 256, (x * y // 7) % 256))
    return b'P6\n%d %d\n255\n' % (width, height) + bytes(rows)


def cjpeg(ppm_bytes, *args):
    return subprocess.run(['cjpeg', *args], input=ppm_bytes, stdout=subprocess.PIPE, check=True).stdout


def exif_with_thumbnail(thumbnail):
    # Little-endian TIFF: IFD0 with no entries links to IFD1, which points at
    # the thumbnail stored right after it.
    ifd1 = 8 + 2 + 4
    entries = [(0x0103, 3, 1, 6), (0x0201, 4, 1, 0), (0x0202, 4, 1, len(thumbnail))]
    data_at = ifd1 + 2 + 12 * len(entries) + 4
    entries[1] = (0x0201, 4, 1, data_at)
    tiff = b'II*\x00' + struct.pack('<I', 8) + struct.pack('<HI', 0, ifd1)
    tiff += struct.pack('<H', len(entries))
    for tag, kind, count, value in entries:
        tiff += struct.pack('<HHII', tag, kind, count, value)
    tiff += struct.pack('<I', 0) + thumbnail
    body = b'Exif\x00\x00' + tiff
    return b'\xff\xe1' + struct.pack('>H', len(body) + 2) + body


def jpeg_files(rng):
    photo = cjpeg(ppm(200, 150, rng), '-quality', '90')
    thumb = cjpeg(ppm(40, 30, rng), '-quality', '60')
    # The Exif segment goes right after the start marker, as cameras write it.
    with_thumb = photo[:2] + exif_with_thumbnail(thumb) + photo[2:]
    progressive = cjpeg(ppm(180, 120, rng), '-progressive', '-quality', '85')
    return {'photo.jpg': with_thumb, 'progress.jpg': progressive}


def png(width, height, rng):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    raw = bytearray()
    for y in range(height):
        raw += b'\x00' + bytes(rng.randrange(256) if (x + y) % 3 else (x * y) % 256 for x in range(width * 3))
    packed = zlib.compress(bytes(raw), 6)
    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
    out += chunk(b'tEXt', b'Comment\x00made for a test')
    for i in range(0, len(packed), 3000):  # several IDAT chunks, as encoders write them
        out += chunk(b'IDAT', packed[i:i + 3000])
    return out + chunk(b'IEND', b'')


def gif(width, height, rng):
    # 9-bit codes with a clear code before the table would grow: valid LZW
    # without a real compressor.
    palette = bytes(rng.randrange(256) for _ in range(256 * 3))
    codes = []
    pixels = [rng.randrange(256) for _ in range(width * height)]
    for i, p in enumerate(pixels):
        if i % 250 == 0:
            codes.append(256)
        codes.append(p)
    codes.append(257)
    bits = 0
    nbits = 0
    stream = bytearray()
    for code in codes:
        bits |= code << nbits
        nbits += 9
        while nbits >= 8:
            stream.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        stream.append(bits & 0xFF)
    blocks = b''.join(bytes([len(stream[i:i + 255])]) + stream[i:i + 255] for i in range(0, len(stream), 255))
    out = b'GIF89a' + struct.pack('<HHBBB', width, height, 0xF7, 0, 0) + palette
    out += b'\x21\xf9\x04\x00\x00\x00\x00\x00'  # graphic control extension
    out += b'\x21\xfe' + bytes([11]) + b'test fixture'[:11] + b'\x00'  # comment
    out += b'\x2c' + struct.pack('<HHHHB', 0, 0, width, height, 0) + b'\x08' + blocks + b'\x00'
    return out + b'\x3b'


def bmp(width, height, rng):
    stride = (width * 3 + 3) // 4 * 4
    pixels = bytearray()
    for y in range(height):
        row = bytes((x * y + rng.randrange(8)) % 256 for x in range(width * 3))
        pixels += row + bytes(stride - len(row))
    header = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    size = 14 + len(header) + len(pixels)
    return b'BM' + struct.pack('<IHHI', size, 0, 0, 14 + len(header)) + header + bytes(pixels)


def wav(seconds, rng):
    out = io.BytesIO()
    with wave.open(out, 'wb') as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(22050)
        frames = bytearray()
        for i in range(int(22050 * seconds)):
            value = int(12000 * ((i * 440 // 22050) % 2 * 2 - 1) * 0.5) + rng.randrange(-500, 500)
            frames += struct.pack('<hh', value, -value)
        w.writeframes(bytes(frames))
    return out.getvalue()


def zip_archive(rng):
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        z.comment = b'archive comment for the test'
        z.writestr('readme.txt', ('line %d of the text\n' * 1) * 1 + ''.join('line %d\n' % i for i in range(900)))
        z.writestr('data/noise.bin', bytes(rng.randrange(256) for _ in range(9000)))
        z.writestr('data/zeros.bin', bytes(20000))
    return out.getvalue()


def pdf(rng):
    objects = [b'<< /Type /Catalog /Pages 2 0 R >>',
               b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
               b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>']
    text = b'BT /F1 12 Tf 72 712 Td (' + bytes(rng.choice(b'abcdefgh ') for _ in range(3000)) + b') Tj ET'
    objects.append(b'<< /Length %d >>\nstream\n' % len(text) + text + b'\nendstream')
    out = bytearray(b'%PDF-1.4\n%\xe2\xe3\xcf\xd3\n')
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b'%d 0 obj\n' % i + body + b'\nendobj\n'
    xref = len(out)
    out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objects) + 1)
    for o in offsets:
        out += b'%010d 00000 n \n' % o
    out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objects) + 1, xref)
    # An incremental update appends a second body, table and end mark.
    update = len(out)
    out += b'5 0 obj\n<< /Producer (test) >>\nendobj\n'
    xref2 = len(out)
    out += b'xref\n0 1\n0000000000 65535 f \n5 1\n%010d 00000 n \n' % update
    out += b'trailer\n<< /Size 6 /Root 1 0 R /Prev %d /Info 5 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (xref, xref2)
    return bytes(out)


def pe(rng):
    # A PE32 image: DOS stub, headers, three sections aligned to 512 bytes.
    sections = [(b'.text', 3000), (b'.rdata', 1200), (b'.data', 700)]
    file_align = 512
    headers_size = 512
    dos = bytearray(64)
    dos[0:2] = b'MZ'
    struct.pack_into('<HHHH', dos, 2, 0x90, 3, 0, 4)
    struct.pack_into('<I', dos, 0x3C, 0x80)
    stub = bytes(dos) + bytes(0x80 - 64)
    optional = bytearray(224)
    struct.pack_into('<HBB', optional, 0, 0x10B, 14, 0)
    struct.pack_into('<I', optional, 16, 0x1000)  # entry point
    struct.pack_into('<I', optional, 28, 0x400000)  # image base
    struct.pack_into('<II', optional, 32, 0x1000, file_align)
    struct.pack_into('<I', optional, 60, headers_size)
    struct.pack_into('<I', optional, 92, 16)  # data directories
    coff = struct.pack('<HHIIIHH', 0x14C, len(sections), 0, 0, 0, len(optional), 0x0103)
    table = bytearray()
    raw = bytearray()
    pointer = headers_size
    rva = 0x1000
    for name, size in sections:
        raw_size = (size + file_align - 1) // file_align * file_align
        table += struct.pack('<8sIIIIIIHHI', name, size, rva, raw_size, pointer, 0, 0, 0, 0, 0x60000020)
        body = bytes(rng.randrange(1, 256) for _ in range(size))
        raw += body + bytes(raw_size - size)
        pointer += raw_size
        rva += 0x1000
    struct.pack_into('<I', optional, 56, rva)  # size of image
    head = stub + b'PE\x00\x00' + coff + bytes(optional) + bytes(table)
    return head + bytes(headers_size - len(head)) + bytes(raw)


def dos_exe(rng):
    # A DOS program of 5 pages whose last page holds 300 bytes.
    size = 4 * 512 + 300
    body = bytearray(rng.randrange(256) for _ in range(size))
    body[0:2] = b'MZ'
    struct.pack_into('<HHHH', body, 2, 300, 5, 0, 2)
    struct.pack_into('<I', body, 0x3C, 0)
    return bytes(body)


def tar_archive(rng):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode='w', format=tarfile.USTAR_FORMAT) as t:
        for name, size in (('notes.txt', 1500), ('tables.dat', 7000)):
            info = tarfile.TarInfo(name)
            info.size = size
            info.mtime = 1700000000
            t.addfile(info, io.BytesIO(bytes(rng.randrange(32, 127) for _ in range(size))))
    return out.getvalue()


def rtf(rng):
    words = ' '.join(''.join(rng.choice('abcdefghij') for _ in range(6)) for _ in range(700))
    # The first line holds no "0": the detection reads the first 32 bytes as lines.
    return ('{\\rtf1\\ansi\r\n\\deff0{\\fonttbl{\\f0 Times New Roman;}}\r\n'
            '{\\b Heading \\{braces\\} and a backslash \\\\}\\par\n' + words +
            '\\par\n{\\*\\generator test}}\r\n').encode()


def main():
    out = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    rng = random.Random(seed)
    os.makedirs(out, exist_ok=True)
    files = jpeg_files(rng)
    files.update({
        'image.png': png(90, 70, rng),
        'anim.gif': gif(80, 60, rng),
        'picture.bmp': bmp(75, 41, rng),
        'sound.wav': wav(0.4, rng),
        'archive.zip': zip_archive(rng),
        'document.pdf': pdf(rng),
        'program.exe': pe(rng),
        'dosprog.exe': dos_exe(rng),
        'bundle.tar': tar_archive(rng),
        'letter.rtf': rtf(rng),
    })
    # An archive stored whole inside another: its own end record must not end the outer one.
    nested = io.BytesIO()
    with zipfile.ZipFile(nested, 'w', zipfile.ZIP_STORED) as z:
        z.writestr('inner.zip', files['archive.zip'])
        z.writestr('after.txt', b'text after the inner archive\n' * 40)
    files['nested.zip'] = nested.getvalue()
    for name, data in files.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
