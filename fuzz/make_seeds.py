# Writes the hand-made seeds of the fuzz targets under tests/fuzz/<target> (the savegame seed is
# written by savegame_fuzz itself, QV_FUZZ_WRITE_SAVE). Run again after changing an input format.
import os, struct
top = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'fuzz')
def put(target, name, data):
    os.makedirs(f'{top}/{target}', exist_ok=True)
    if isinstance(data, str): data = data.encode('latin-1')
    open(f'{top}/{target}/{name}', 'wb').write(data)

# INI: the parser fixture of the unit tests, and small files a game keeps.
put('ini', 'fixture.ini', "\xEF\xBB\xBFbefore=ignored\r\n[a]\r\nx=1\r\n; a comment line\ny = 1 ; note\r\nz = 'a b'  # c\r\nq=\"  p q  \" trailing\r\nempty=\r\nhashed=#not a value\r\nx=2\r\n#c\nw=3\r\n[b]\r\nn = -12abc\r\nlast=")
put('ini', 'duplicates.ini', "[a]\r\nx=1\r\nx=2\r\n[b]\r\ny=2\r\n")
put('ini', 'settings.ini', "[video]\nfullscreen=1\nscale = 2\n[audio]\nmusic=\"0.5\"\nsfx='1'\n[player]\nname=\"a;b\"\n")
put('ini', 'unclosed.ini', "[unclosed\r\nx=1")

# Data-structure texts: first byte picks the kind (0 stack, 1 queue, 2 list, 3 map, 4 priority, 5 grid;
# +0x80 the older cell layout). The golden texts of the unit tests.
zero = "00000000" + "0000000000000000"
golden = {
    'stack': (0, "650000000200000000000000000000000000F03F0100000003000000616263"),
    'queue': (1, "C90000000100000000000000100000000000000000000000F03F" + zero * 15),
    'list': (2, "2D010000030000000500000001000000010000007800000040"),
    'list_array': (2, "2D01000001000000020000000200000001000000" "00000000000000000000F03F" "01000000010000000100000073"),
    'map': (3, "1:6162:40,3:63:64"),
    'map_long_real': (3, "0:3FF000000000000000ABCDEF0123:4000000000000000FFFF"),
    'priority': (4, "F5010000" "01000000" "00000000" "0000000000000040" "01000000" "01000000" "61"),
    'grid': (5, "59020000020000000100000000000000000000000000E03F000000000000000000000040"),
    'grid_tall': (5, "590200000200000002000000" + zero + "00000000000000000000F03F" + zero + zero),
}
for name, (kind, text) in golden.items():
    put('ds_text', name, bytes([kind]) + text.encode())
put('ds_text', 'list_legacy', bytes([0x82]) + b"2D01000001000000" + b"00000000" + b"000000000000F03F" + b"00000000")

# JSON: the decoder tables of the tests.
put('json', 'nested.json', '{ "inner": { "k": "v", "deep": [ 1, [ 2, 3 ], { "x": -0.5 } ] }, "name": "\\u00e9t\\u00e9", "n": 12345678901 }')
put('json', 'scalars.json', '{"gone": null, "kept": true, "big": 3000000000, "f": 1e308, "s": "a\\"b"}')
put('json', 'not_json.json', '{not json}')
put('json', 'list_root.json', '[1, 2, {"a": []}]')

# Packets: [n][n bytes] groups, each a write and a poll.
def groups(*chunks):
    out = b''
    for c in chunks:
        while len(c) > 255:
            out += bytes([255]) + c[:255]; c = c[255:]
        out += bytes([len(c)]) + c
    return out
def frame(payload): return struct.pack('<III', 0xDEADC0DE, 12, len(payload)) + payload
def debug(payload): return struct.pack('<III', 0xBE11C0DE, 44, 44 + len(payload)) + b'\0' * 32 + payload
hello = struct.pack('<III', 0x484E5651, 0x00010000, 0x6C6C6548) + b'\0' * 4
put('net_receive', 'two_frames_split', groups(frame(b'abc')[:5], frame(b'abc')[5:] + frame(b'')))
put('net_handshake', 'hello_then_packets', b'\0' + groups(hello, frame(b'ping'), frame(b'x' * 300)[:7], frame(b'x' * 300)[7:]))
put('net_handshake', 'hello_split_then_raw', b'\0' + groups(hello[:5], hello[5:], b'raw bytes'))
put('net_handshake', 'bad_hello', b'\0' + groups(b'GET / HTTP/1.1\r\n\r\n', frame(b'late')))
put('net_handshake', 'debugger', b'\1' + groups(hello, debug(b'\1\0\0\0'), debug(b'')[:20], debug(b'')[20:]))

# Buffers: programs of built-in calls (see buffer_fuzz.cpp); op % 21 picks the call, op >> 6 the slot.
def w16(v): return struct.pack('<h', v)
def off(v): return b'\0' + w16(v)
def text(s): return bytes([len(s)]) + s
prog = b''
prog += bytes([0, 0, 1]) + w16(16) + bytes([0])               # slot 0: grow buffer of 16
prog += bytes([2, 0, 11]) + text(b'hello')                     # write text
prog += bytes([2, 0, 5, 0]) + struct.pack('<ii', 7, 0)         # write u32
prog += bytes([4, 0, 0]) + off(0)                              # seek start
prog += bytes([3, 0, 11])                                      # read text
prog += bytes([0 | 64, 0, 2]) + w16(8) + bytes([2])            # slot 1: wrap buffer of 8, alignment 4
prog += bytes([8, 1]) + off(0) + w16(12) + off(3)              # copy 0 -> 1
prog += bytes([9 | 64, 0]) + off(-2) + bytes([3, 0]) + struct.pack('<ii', 5, 0) + w16(20)  # fill
prog += bytes([14, 0, 16, 0, 17, 0]) + off(2) + w16(4) + off(0)  # save, load, load partial
prog += bytes([10, 0]) + off(0) + w16(10) + bytes([11, 0]) + text(b'aGVsbG8=')  # base64 both ways
prog += bytes([7, 0]) + w16(0) + bytes([2, 0, 1, 0]) + struct.pack('<ii', 1, 0)  # resize to 0, write
prog += bytes([19, 0]) + text(b'\x05\0\0\0abcde') + bytes([18, 0]) + off(0)      # outside file, load_ext
put('buffer', 'program', prog)
import zlib
z = zlib.compress(b'compressed block ' * 4)
put('buffer', 'inflate', bytes([20, 0]) + text(z) + bytes([20, 0]) + text(z[:-6]))

# Images: the branches the hand-made seeds miss. PNG: every colour type and depth libpng expands (grey
# 1 to 16 bits, palette with transparency, grey and alpha, 16-bit colour, an interlaced picture).
def png(w, h, colour, depth, rows, extra=b'', interlace=0):
    def chunk(tag, data):
        return struct.pack('>I', len(data)) + tag + data + struct.pack('>I', zlib.crc32(tag + data) & 0xFFFFFFFF)
    raw = b''.join(b'\0' + r for r in rows)
    ihdr = struct.pack('>IIBBBBB', w, h, depth, colour, 0, 0, interlace)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + extra + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
def plte(colours):
    data = b''.join(bytes(c) for c in colours)
    return struct.pack('>I', len(data)) + b'PLTE' + data + struct.pack('>I', zlib.crc32(b'PLTE' + data) & 0xFFFFFFFF)
def trns(alpha):
    return struct.pack('>I', len(alpha)) + b'tRNS' + alpha + struct.pack('>I', zlib.crc32(b'tRNS' + alpha) & 0xFFFFFFFF)
put('image_decode', 'grey1.png', png(8, 2, 0, 1, [b'\xA5', b'\x5A']))
put('image_decode', 'grey2.png', png(4, 2, 0, 2, [b'\x1B', b'\xE4']))
put('image_decode', 'grey4.png', png(2, 2, 0, 4, [b'\x0F', b'\xF0']))
put('image_decode', 'grey16.png', png(2, 2, 0, 16, [b'\x00\x00\xFF\xFF', b'\x80\x00\x12\x34']))
put('image_decode', 'grey_alpha.png', png(2, 1, 4, 8, [b'\x10\x80\xF0\xFF']))
put('image_decode', 'rgb16.png', png(1, 1, 2, 16, [b'\xFF\xFF\x80\x00\x00\x00']))
put('image_decode', 'palette_trns.png',
    png(4, 1, 3, 2, [b'\x1B'], plte([(255, 0, 0), (0, 255, 0), (0, 0, 255), (9, 9, 9)]) + trns(b'\x00\x80')))
# Adam7 on 3 x 3: the passes that hold pixels are 1 (1 x 1), 4 (1 x 1), 5 (2 x 1), 6 (1 x 2) and 7 (3 x 1).
px = b'\x11\x22\x33\x44'
put('image_decode', 'interlaced.png', png(3, 3, 6, 8, [px, px, px * 2, px, px, px * 3], interlace=1))

# GIF: a first image smaller than the screen and placed inside it, with its own colour map and no
# screen map, interlaced, after a graphic-control block with transparency; and one with no map at all.
def lzw(indices, bits):
    # Codes of the starting size only: a clear code after each one, so the table never grows.
    clear, end, size = 1 << bits, (1 << bits) + 1, bits + 1
    codes = []
    for i in indices:
        codes += [clear, i]
    codes.append(end)
    acc = nbits = 0
    out = bytearray()
    for c in codes:
        acc |= c << nbits
        nbits += size
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        out.append(acc & 0xFF)
    blocks = b''.join(bytes([len(out[i:i + 255])]) + bytes(out[i:i + 255]) for i in range(0, len(out), 255))
    return bytes([bits]) + blocks + b'\0'
screen = b'GIF89a' + struct.pack('<HH', 6, 5) + bytes([0x00, 0, 0])  # no screen colour map
control = b'\x21\xF9\x04\x01\x00\x00\x02\x00'                        # index 2 transparent
local = bytes([0x80 | 0x40 | 1]) + bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])  # map of 4, interlaced
image = b'\x2C' + struct.pack('<HHHH', 1, 1, 4, 3) + local + lzw([0, 1, 2, 3] * 3, 2)
put('image_decode', 'gif_small_image_own_map.gif', screen + control + image + b'\x3B')
put('image_decode', 'gif_no_colour_map.gif',
    screen + b'\x2C' + struct.pack('<HHHH', 0, 0, 2, 2) + b'\x00' + lzw([0, 1, 1, 0], 2) + b'\x3B')

# DDS: the other block kinds and an uncompressed picture with channel masks.
def dds(w, h, flags, fourcc, bits, masks, body):
    head = bytearray(128)
    head[0:4] = b'DDS '
    struct.pack_into('<I', head, 4, 124)
    struct.pack_into('<II', head, 12, h, w)
    struct.pack_into('<I4s', head, 80, flags, fourcc)
    struct.pack_into('<IIIII', head, 88, bits, *masks)
    return bytes(head) + body
block = bytes([0xFF, 0x10, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24]) + bytes([0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0x1B, 0x1B])
put('image_decode', 'dxt3.dds', dds(4, 4, 4, b'DXT3', 0, (0, 0, 0, 0), bytes([0x10, 0x32, 0x54, 0x76] * 2) + block[8:]))
put('image_decode', 'dxt5.dds', dds(5, 3, 4, b'DXT5', 0, (0, 0, 0, 0), block * 2))
put('image_decode', 'dxt5_a0_below_a1.dds', dds(4, 4, 4, b'DXT5', 0, (0, 0, 0, 0), bytes([0x10, 0xF0]) + block[2:]))
put('image_decode', 'rgba32.dds',
    dds(2, 1, 0x41, b'\0\0\0\0', 32, (0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000), b'\x01\x02\x03\x04\xFF\xFE\xFD\xFC'))
