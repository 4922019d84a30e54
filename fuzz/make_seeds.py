# Writes the hand-made seeds of the fuzz targets under tests/fuzz/<target> (the savegame seed is
# written by savegame_fuzz itself, QV_FUZZ_WRITE_SAVE, and the audio-group seeds by audio_group_fuzz,
# QV_FUZZ_WRITE_SEEDS). Run again after changing an input format.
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
put('ini', 'player.ini', "\xEF\xBB\xBF; settings of the game\r\nversion = 3\r\n\r\n[audio]\r\n# volumes go from 0 to 1\r\nvolume = 0.5   ; master\r\nmusic=0.25\r\nempty=\r\n\r\n[video]\r\ncolour = #ff8800\r\nfullscreen = 1 # yes\r\n\r\n[audio]\r\nsfx = 0.75\r\n")
# A settings file with changes after its zero byte (see ini_fuzz.cpp).
put('ini', 'changes.ini', "[audio]\r\nvolume = 0.5 ; master\r\n[video]\r\nx=1\r\n[audio]\r\nsfx='1'\r\n" + "\x00\x02\x01\x04\x00\x05\x03\x06\x00\x0a\x02\x03\x05\x00\x04")
put('ini', 'ends.ini', "[a][b] junk\r\nk=\"a\"'b'\r\ne=\r\n[c]x=1\njunk")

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
# net_receive: [flags] first; 0 is the engine's client, the first group coming with the answer.
put('net_receive', 'two_frames_split', b'\0' + groups(frame(b'abc')[:5], frame(b'abc')[5:] + frame(b'')))
# Flags bit 0: the engine's server with a caller (bit 1 the debugger's, bit 2 a second caller past a
# limit of one, bit 3 a hello time of 1 ms); every group is one of the caller's writes.
put('net_receive', 'server_hello_then_frames', b'\1' + groups(hello, frame(b'ping') + frame(b'')[:7], frame(b'')[7:], b'raw'))
put('net_receive', 'server_hello_in_pieces', b'\1' + groups(hello[:3], hello[3:9], hello[9:] + frame(b'x' * 300)[:40], frame(b'x' * 300)[40:]))
put('net_receive', 'server_bad_hello', b'\1' + groups(b'GET / HTTP/1.1\r\n\r\n', frame(b'late')))
put('net_receive', 'server_hello_wrong_late', b'\1' + groups(hello[:8], b'\xff' * 8))
put('net_receive', 'server_announces_more', b'\1' + groups(hello, struct.pack('<III', 0xDEADC0DE, 12, 0x00FFFFFF) + b'cut'))
put('net_receive', 'server_debugger', b'\3' + groups(hello, debug(b'\1\0\0\0'), debug(b'')[:20], debug(b'')[20:]))
put('net_receive', 'server_full', b'\5' + groups(hello, frame(b'first')))
put('net_receive', 'server_silent_caller', b'\x09' + groups(b'', b''))
# Header starts held for their rest: a debugger header cut inside its words, a false start of the
# magic, and a start the caller leaves behind when it goes.
put('net_receive', 'server_debugger_header_cut', b'\3' + groups(hello, debug(b'')[:5], debug(b'')[5:11], debug(b'')[11:] + debug(b'\1\0\0\0')))
put('net_receive', 'server_false_start', b'\1' + groups(hello, b'\xde\xc0\xad', b'X' + frame(b'after')))
put('net_receive', 'server_start_then_gone', b'\1' + groups(hello, frame(b'left')[:9]))
put('net_handshake', 'hello_then_packets', b'\0' + groups(hello, frame(b'ping'), frame(b'x' * 300)[:7], frame(b'x' * 300)[7:]))
put('net_handshake', 'hello_split_then_raw', b'\0' + groups(hello[:5], hello[5:], b'raw bytes'))
put('net_handshake', 'bad_hello', b'\0' + groups(b'GET / HTTP/1.1\r\n\r\n', frame(b'late')))
put('net_handshake', 'debugger', b'\1' + groups(hello, debug(b'\1\0\0\0'), debug(b'')[:20], debug(b'')[20:]))
# Flags bit 1: what a server says to the engine's client (greeting, answer with what follows, writes).
greeting = b'Quillvane-Net-1.0\0'
answer = struct.pack('<III', 0x414E5651, 0x00010000, 0x6B636341)
put('net_handshake', 'client_connects_then_packets', b'\2' + groups(greeting, answer + frame(b'with the answer'), frame(b'ping'), b'raw'))
put('net_handshake', 'client_greeted_wrongly', b'\2' + groups(b'Quillvane-Net-0.9\0', answer))
put('net_handshake', 'client_refused', b'\2' + groups(b'QVFULL'))
put('net_handshake', 'client_answer_cut_short', b'\2' + groups(greeting, answer[:7]))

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
# A file longer than a fixed buffer, loaded the asynchronous way at a position inside it.
put('buffer', 'async_load_past_a_fixed_end',
    bytes([0, 0, 0]) + w16(4) + bytes([0]) + bytes([19, 0]) + text(b'123456789') + bytes([4, 0, 0]) + off(2) + bytes([16, 0]))
import zlib
z = zlib.compress(b'compressed block ' * 4)
put('buffer', 'inflate', bytes([20, 0]) + text(z) + bytes([20, 0]) + text(z[:-6]))
# Op 20 with 1, 2, 3: bytes read as a record stream, as its hex text, or the saved file past a skip (also
# made a buffer as a saved game's bytes are), each then through a program of reads: r(read, how).
def r(*steps): return bytes(what + 13 * how for what, how in steps)
record = (struct.pack('<idi', 5, 1.5, 1) + struct.pack('<i', 3) + b'abc' + struct.pack('<i', 3) + b'xyz'
          + struct.pack('<i', 4) + b'sub!' + struct.pack('<i', len(z)) + z + struct.pack('<i', 99) + b'lies')
saved = (bytes([0, 0, 1]) + w16(16) + bytes([0]) + bytes([2, 0, 6, 0]) + struct.pack('<ii', 7, 0)
         + bytes([2, 0, 9, 0]) + struct.pack('<ii', 3, 0) + bytes([2, 0, 11]) + text(b'name') + bytes([4, 0, 0]) + off(0))
put('buffer', 'records', saved + bytes([20, 1]) + text(record)
    + r((0, 0), (1, 0), (2, 0), (3, 0), (4, 0), (5, 0), (6, 0), (3, 0), (7, 2)) + w16(-4) + r((8, 0), (9, 0)) + w16(6)
    + r((9, 1)) + w16(100) + r((10, 0), (10, 1), (10, 2), (10, 0)))
put('buffer', 'records_hex', bytes([20, 2]) + text(b'0500000001ZZ00000041424344zz' + record.hex().encode()) + r((0, 0), (0, 0), (8, 0), (3, 0), (1, 0)))
put('buffer', 'records_file', bytes([19, 0]) + text(record) + bytes([20, 3]) + text(b'\x04')
    + r((1, 0), (2, 0), (5, 0), (0, 0), (7, 1)) + w16(-1000) + r((0, 0), (8, 0), (10, 0), (11, 2)) + bytes([3])
    + r((11, 0)) + bytes([200]) + r((12, 0)) + w16(-3) + bytes([64]) + r((10, 2)))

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

# Files: the debug-information side file (a FORM of line tables, source and instance texts, strings)
# and @-names.
def debug_file(codes, instances, variables=(), functions=()):
    out = bytearray(b'FORM\0\0\0\0')
    texts = []  # (word to patch, text)
    def chunk(tag, body):
        out.extend(tag); at = len(out); out.extend(b'\0\0\0\0'); start = len(out)
        body()
        while len(out) % 4: out.append(0)
        struct.pack_into('<I', out, at, len(out) - start)
    def table(n):
        out.extend(struct.pack('<I', n)); at = len(out); out.extend(b'\0' * 4 * n); return at
    def text_table(entries):
        at = table(len(entries))
        for i, t in enumerate(entries):
            struct.pack_into('<I', out, at + 4 * i, len(out))
            if t: texts.append((len(out), t))
            out.extend(b'\0\0\0\0')
    def lines():
        at = table(len(codes))
        for i, (_, pairs) in enumerate(codes):
            struct.pack_into('<I', out, at + 4 * i, len(out))
            out.extend(struct.pack('<I', 2 * len(pairs)))
            for o, p in pairs: out.extend(struct.pack('<II', o, p))
    chunk(b'DBGI', lines)
    chunk(b'SCPT', lambda: text_table([s for s, _ in codes]))
    chunk(b'INST', lambda: text_table(instances))
    # The names the debugger shows: instance variables and functions, laid out like INST.
    if variables: chunk(b'VARS', lambda: text_table(variables))
    if functions: chunk(b'FUNS', lambda: text_table(functions))
    def strings():
        for at, t in texts:
            out.extend(struct.pack('<I', len(t))); struct.pack_into('<I', out, at, len(out))
            out.extend(t.encode() + b'\0')
    chunk(b'STRG', strings)
    struct.pack_into('<I', out, 4, len(out) - 8)
    return bytes(out)
put('files', 'debug_information', b'\x09' + debug_file(
    [('x = 1;\ny = 2;', [(0, 0), (8, 7)]), ('', []), ('show_debug_message("a");', [(0, 0)])], ['hp = 3;', '']))
put('files', 'options_ini', b'\x0b' + b'[DEFAULT]\nOrientPortrait=0\nDebug=1\ndebugIP=127.0.0.1:6509\n'
    b'[IO_VIRTUAL_BUTTONS]\nNUM_BUTTONS=2\n[IO_BUTTON_0]\nX=8\nY=8\nW=32\nH=32\nKEY=VK_SPACE\n'
    b'[IO_BUTTON_1]\nX=48\nW=16\nH=16\nBUTTON=MB_LEFT\nU=4\nV=4\n')
put('files', 'text_file', b'\x0c' + b'1.5 first\r\n-2e3\nline three\n\n  +.5e-2x 0x10\n\xc3\xa9t\xc3\xa9 \xe2')
put('files', 'debug_information_names', b'\x09' + debug_file(
    [('x = 1;', [(0, 0)])], ['hp = 3;'], ['x', 'hp', ''], ['show_debug_message', 'no_such_function']))
# hiscore.dat as the table writes it: "HISC", the file's length, then ten rows of a name (its length,
# its bytes padded to four with 0xF0) and a value.
def le32(v): return struct.pack('<I', v)
rows = b''.join(le32(len(n)) + n + b'\xF0' * (-len(n) % 4) + le32(v) for n, v in
                [(b'top', 900), (b'', 800), (b'a', 700), (b'ab', 600), (b'abcd', 500), (b'\xc3\xa9t\xc3\xa9', 400),
                 (b'x' * 9, 300), (b'y', 200), (b'z', 100), (b'last', 0xFFFFFFFF)])
put('files', 'hiscore_table', b'\x01' + b'HISC' + le32(8 + len(rows)) + rows)
# Every option the command line knows, with its values, and both forms of a launch link.
put('files', 'command_line_options', b'\x08' + b'game.exe -debug -trace -ext -noerrors -oldexec -noaudio -inawindow'
    b' -game g.win -exit e.txt -dir "a dir" -record r.rec -steam -software -intel -audiodebug -networkdebug'
    b' -vanillaGFX -playback p.rec -output o.txt -debugoutput d.txt -profiledump p.txt 7'
    b' qvplayer://launch/args/ qvplayer:plain')
# A -playback recording: two whole steps (3,034 bytes each) and a cut third.
put('files', 'recording_steps', b'\x07' + bytes((i * 7 + 3) & 0xFF for i in range(3034 * 2 + 500)))
# A secure save made with the key "fuzz": the header is two interleaved SHA-1 digests in hex, the body
# base64 of the JSON text with its terminating zero.
import hashlib, base64
def secure_header(key):
    a = hashlib.sha1(('Quillvane secure save/device:' + key).encode()).hexdigest()
    b = hashlib.sha1((key + ':Quillvane secure save/install').encode()).hexdigest()
    return ''.join(a[8 * w:8 * w + 8] + b[8 * w:8 * w + 8] for w in range(5)).encode()
secure_json = b'{"name":"p1","score":12.5,"big":12345678901,"on":true,"gone":null,"items":[1,"two",{"k":null},[true,false]],"nested":{"deep":{"x":-1}}}'
put('files', 'secure_map_keyed', b'\x03' + secure_header('fuzz') + base64.b64encode(secure_json + b'\0'))
# Skeleton JSON with every attachment kind, IK, events and each kind of timeline; and a root that is
# not an object.
atlas = (b'page.png\nsize: 64,64\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\nregion\n'
         b'  rotate: false\n  xy: 0, 0\n  size: 8, 8\n  orig: 8, 8\n  offset: 0, 0\n  index: -1\n')
skeleton = {
    'skeleton': {'width': 8, 'height': 8},
    'bones': [{'name': 'root'}, {'name': 'arm', 'parent': 'root', 'length': 4, 'rotation': 10},
              {'name': 'hand', 'parent': 'arm', 'inheritScale': False}],
    'ik': [{'name': 'reach', 'bones': ['arm', 'hand'], 'target': 'root', 'mix': 0.5, 'bendPositive': False}],
    'events': {'step': {'int': 1, 'float': 0.5, 'string': 's'}},
    'slots': [{'name': 's', 'bone': 'arm', 'attachment': 'region', 'color': 'ff00ff80'},
              {'name': 't', 'bone': 'hand', 'attachment': 'm', 'blend': 'additive'}, {'name': 'u', 'bone': 'root'}],
    'skins': {'default': {
        's': {'region': {'width': 8, 'height': 8, 'rotation': 5},
              'box': {'type': 'boundingbox', 'vertices': [0, 0, 1, 0, 1, 1]}},
        't': {'m': {'type': 'mesh', 'path': 'region', 'uvs': [0, 0, 1, 0, 1, 1], 'vertices': [0, 0, 4, 0, 4, 4],
                    'triangles': [0, 1, 2]},
              'w': {'type': 'skinnedmesh', 'path': 'region', 'uvs': [0, 0, 1, 0, 1, 1],
                    'vertices': [1, 0, 0, 0, 1, 2, 1, 1, 1, 0.5, 2, 2, 2, 0.5, 1, 2, 4, 4, 1], 'triangles': [0, 1, 2]},
              'p': {'type': 'path'}}}},
    'animations': {'a': {
        'slots': {'s': {'color': [{'time': 0, 'color': 'ffffffff', 'curve': 'stepped'}, {'time': 1, 'color': '0000'}],
                        'attachment': [{'time': 0, 'name': 'box'}], 'unknown': []}},
        'bones': {'arm': {'rotate': [{'time': 0, 'angle': 10, 'curve': [0.25, 0, 0.75, 1]}, {'time': 1, 'angle': -10}],
                          'translate': [{'time': 0, 'x': 1, 'y': 2, 'curve': 0.5, 'c2': 0, 'c3': 1, 'c4': 1}],
                          'scale': [{'time': 0.5}], 'shear': []}},
        'ik': {'reach': [{'time': 0, 'mix': 1, 'bendPositive': True}]},
        'deform': {'default': {'t': {'m': [{'time': 0, 'offset': 1, 'vertices': [1, 1]}, {'time': 1}]}}},
        'ffd': {'default': {'t': {'w': [{'time': 0, 'vertices': [0.5, 0.5]}]}}},
        'events': [{'time': 0.5, 'name': 'step', 'int': 3}],
        'drawOrder': [{'time': 0, 'offsets': [{'slot': 't', 'offset': -1}]}, {'time': 1}],
        'other': {}}}}
import json as json_text
put('files', 'skeleton_every_part', b'\x05' + atlas + b'\0' + json_text.dumps(skeleton).encode())
put('files', 'skeleton_root_not_object', b'\x05' + atlas + b'\0' + b'[1, 2]')
for name, attachment in [('mesh_without_region', {'type': 'mesh', 'path': 'none', 'uvs': [0, 0], 'vertices': [0, 0]}),
                         ('box_of_odd_vertices', {'type': 'boundingbox', 'vertices': [0, 0, 1]})]:
    part = {'bones': [{'name': 'root'}], 'slots': [{'name': 's', 'bone': 'root'}], 'skins': {'default': {'s': {'a': attachment}}}}
    put('files', 'skeleton_' + name, b'\x05' + atlas + b'\0' + json_text.dumps(part).encode())
put('files', 'at_names', b'\x0a' + b'\0'.join([b'sprites@hero.png', b'a@b@c.txt', b'@@lead', b'..@..@up', b'plain.txt', b'x@']))

# Debugger: [n: two bytes][n bytes] groups, each a command packet after its 12-byte header.
def packets(*bodies):
    return b''.join(struct.pack('<H', len(b)) + b for b in bodies)
def u32(*v): return struct.pack('<%dI' % len(v), *v)
def s32(*v): return struct.pack('<%di' % len(v), *v)
def dstr(s): return u32(len(s) + 1) + s + b'\0'
def watch(wid, code, strings=(), string_pushes=()):
    body = u32(wid) + dstr(b'w') + u32(len(code)) + code + u32(0) + u32(0)
    body += u32(len(strings)) + b''.join(dstr(s) for s in strings)
    return body + u32(len(string_pushes)) + u32(*string_pushes)
push_short = lambda n: struct.pack('<I', 0xC00F0000 | (n & 0xFFFF))
string_push = u32(0xC0070000, 0)  # a watch string push of string 0: its word is patched at offset 4
ds = [u32(12, 6) + b''.join(u32(k) + s32(h, 0) for k, h in [(0, 0), (1, 0), (2, 0), (3, 0), (4, 0), (5, 0)])]
put('debugger', 'reads', packets(
    u32(1, 7) + s32(0), u32(2), u32(7, 3, 100000, 100001, 100002), u32(10) + s32(-1),
    u32(11, 2) + struct.pack('<Q', 1) + s32(0) + struct.pack('<Q', 0xFFFFFFFF) + s32(3), *ds,
    u32(15) + s32(1, 0) + u32(0), u32(17) + s32(2) + u32(0, 1, 0, 0), u32(14)))
put('debugger', 'watches', packets(
    u32(9, 2) + watch(1, push_short(5)) + watch(2, string_push, [b'hp'], [4])))
put('debugger', 'writes_and_control', packets(
    u32(16, 3) + s32(0, 0, 0) + u32(1) + dstr(b'k'), u32(16, 2) + s32(0, 1, 0) + u32(0) + struct.pack('<d', 2.5),
    u32(16, 5) + s32(0, 1, 1) + u32(0) + struct.pack('<d', -1), u32(3), u32(6, 1), u32(4), u32(13),
    u32(8, 1) + struct.pack('<Q', 1) + u32(1)))
put('debugger', 'batch', packets(u32(18) + s32(3) + u32(1, 7) + s32(0) + u32(10) + s32(0) + u32(99)))
# The code verifier read past a watch's code to quote a string push that has no operand.
put('debugger', 'finding_watch_string_push_without_operand', packets(u32(9, 1) + watch(1, u32(0x80070000))))

# Media: the first byte picks the reader (0 our WAV reader, 1 the toolkit's, 2 Ogg, 3 MP3, 4 TrueType,
# 5 an Ogg stream played by its thread).
def wav(samples, fmt=1, bits=16, rate=22050, extra=b''):
    data = b''.join(struct.pack('<h', s) for s in samples) if bits == 16 else bytes(samples)
    fmt_chunk = struct.pack('<HHIIHH', fmt, 1, rate, rate * bits // 8, bits // 8, bits)
    body = b'WAVE' + b'fmt ' + u32(16) + fmt_chunk + extra + b'data' + u32(len(data)) + data
    return b'RIFF' + u32(len(body)) + body
import math
tone = [int(12000 * math.sin(i * 0.3)) for i in range(256)]
plain = wav(tone)
put('media', 'wav_pcm16', b'\0' + plain)
put('media', 'wav_pcm8_toolkit', b'\1' + wav([128 + (s >> 8) for s in tone], bits=8))
put('media', 'wav_mulaw', b'\1' + wav([(i * 37) & 0xFF for i in range(256)], fmt=7, bits=8))
put('media', 'wav_list_chunk', b'\0' + wav(tone, extra=b'LIST' + u32(3) + b'abc\0'))
put('media', 'au_linear16', b'\1' + b'.snd' + struct.pack('>IIIII', 24, 512, 3, 8000, 1) + b''.join(struct.pack('>h', s) for s in tone))
# The toolkit's reader believed every length: a data chunk longer than the file, one of 1.2 GB, and a
# chunk of 0xFFFFFFFF bytes before the samples.
def with_u32(b, at, v): return b[:at] + u32(v) + b[at + 4:]
put('media', 'finding_wav_data_longer_than_file', b'\1' + with_u32(plain, 40, len(plain)))
put('media', 'finding_wav_data_of_1_2_gb', b'\1' + with_u32(plain, 40, 1200000000))
put('media', 'finding_wav_chunk_of_ffffffff', b'\1' + plain[:36] + b'junk' + u32(0xFFFFFFFF) + plain[36:])
# Ogg and MP3 made by sox and lame, when they are installed.
import subprocess, tempfile, shutil
with tempfile.TemporaryDirectory() as tmp:
    if shutil.which('sox'):
        subprocess.run(['sox', '-n', '-r', '22050', '-c', '1', f'{tmp}/t.ogg', 'synth', '0.2', 'sine', '440'], check=True)
        ogg = open(f'{tmp}/t.ogg', 'rb').read()
        put('media', 'ogg_tone', b'\2' + ogg)
        put('media', 'ogg_stream', b'\5' + ogg)
        subprocess.run(['sox', '-n', '-r', '22050', '-c', '2', f'{tmp}/t.wav', 'synth', '0.2', 'sine', '440'], check=True)
        if shutil.which('lame'):
            subprocess.run(['lame', '--quiet', '-b', '32', f'{tmp}/t.wav', f'{tmp}/t.mp3'], check=True)
            put('media', 'mp3_tone', b'\3' + open(f'{tmp}/t.mp3', 'rb').read())

# A TrueType file of two glyphs (a box for 'A', nothing for space) with the tables FreeType needs.
def ttf():
    def tbl(*fmt_vals):
        return b''.join(struct.pack('>' + f, v) for f, v in fmt_vals)
    box = tbl(('h', 1), ('h', 50), ('h', 0), ('h', 450), ('h', 700), ('H', 3), ('H', 0),
              ('B', 1), ('B', 1), ('B', 1), ('B', 1),  # flags: on-curve
              ('h', 50), ('h', 400), ('h', 0), ('h', -400),  # x deltas
              ('h', 0), ('h', 0), ('h', 700), ('h', 0))  # y deltas
    box += b'\0' * (len(box) % 2)
    glyf = box
    loca = struct.pack('>HHHH', 0, 0, len(box) // 2, len(box) // 2)  # .notdef empty, A = box, space empty
    head = struct.pack('>IIIIHHqqhhhhHHhhh', 0x10000, 0x10000, 0, 0x5F0F3CF5, 0, 1000, 0, 0, 0, 0, 500, 800, 0, 8, 2, 0, 0)
    hhea = struct.pack('>Ihhhhhhhhhhhhhhh', 0x10000, 800, -200, 0, 600, 0, 0, 500, 1, 0, 0, 0, 0, 0, 0, 3)
    maxp = struct.pack('>IHHHHHHHHHHHHHH', 0x10000, 3, 4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)
    hmtx = struct.pack('>HhHhHh', 500, 0, 500, 50, 250, 0)
    segs = [(32, 32, 2), (65, 65, 1), (0xFFFF, 0xFFFF, 0)]  # (start, end, glyph)
    n = len(segs)
    sub = struct.pack('>HHHHHHH', 4, 16 + 8 * n, 0, 2 * n, 4, 1, 2 * n - 4)
    sub += b''.join(struct.pack('>H', e) for _, e, _ in segs) + b'\0\0'
    sub += b''.join(struct.pack('>H', s) for s, _, _ in segs)
    sub += b''.join(struct.pack('>h', (g - s) if g else 1) for s, _, g in segs)
    sub += b'\0\0' * n
    cmap = struct.pack('>HHHHI', 0, 1, 3, 1, 12) + sub
    name = struct.pack('>HHH', 0, 1, 18) + struct.pack('>HHHHHH', 3, 1, 0x409, 1, 2, 0) + b'\0A'
    post = struct.pack('>IIhhIIIII', 0x30000, 0, 0, 0, 0, 0, 0, 0, 0)
    tables = sorted({b'cmap': cmap, b'glyf': glyf, b'head': head, b'hhea': hhea, b'hmtx': hmtx,
                     b'loca': loca, b'maxp': maxp, b'name': name, b'post': post}.items())
    out = bytearray(struct.pack('>IHHHH', 0x10000, len(tables), 128, 3, len(tables) * 16 - 128))
    offset = 12 + 16 * len(tables)
    body = bytearray()
    for tag, data in tables:
        padded = data + b'\0' * (-len(data) % 4)
        checksum = sum(struct.unpack('>%dI' % (len(padded) // 4), padded)) & 0xFFFFFFFF
        out += tag + struct.pack('>III', checksum, offset + len(body), len(data))
        body += padded
    return bytes(out + body)
put('media', 'ttf_two_glyphs', b'\4' + ttf())

# UDP datagrams: [n: two bytes][n bytes] each one datagram.
put('net_datagram', 'datagrams', packets(b'hello', b'', b'x' * 300, frame(b'framed')))

# The send side: [flags][op, its bytes]... (see net_send_fuzz.cpp). Flags bit 0 the game's client socket
# (else a server's client), bits 1-2 the queue's bound (8 KiB, 64 KiB, 256 KiB, the engine's), bit 3 the
# engine's send buffer at the system's smallest, bit 4 a send-off wait of 1 ms.
def packet(n): return bytes([0, n & 255, n >> 8])
def raw(n): return bytes([1, n & 255, n >> 8])
PUMP, READ_ALL, HALF_SHUT, DESTROY, RESET = b'\2', b'\4', b'\5', b'\6', b'\7'
def read(n): return bytes([3, n])
def peer_sends(n): return bytes([8, n])
def send_buffer(kib): return bytes([9, kib - 1])
put('net_send', 'stall_past_a_small_queue', b'\x08' + send_buffer(4) + (packet(4000) + PUMP) * 5 + read(3) + PUMP + read(20) + packet(9000) + PUMP + READ_ALL)
put('net_send', 'client_raw_and_packets', b'\x03' + raw(100) + packet(0) + packet(65535) + PUMP + read(10) + peer_sends(20) + PUMP + DESTROY + READ_ALL)
put('net_send', 'half_shut_with_a_full_queue', b'\x0c' + send_buffer(1) + packet(30000) * 8 + HALF_SHUT + PUMP * 3 + read(1) + PUMP + READ_ALL)
put('net_send', 'client_peer_half_shuts', b'\x09' + packet(20000) * 3 + HALF_SHUT + PUMP + packet(5) + PUMP + READ_ALL)
put('net_send', 'reset_inside_a_frame', b'\x02' + packet(50000) + PUMP + read(0) + RESET + PUMP + packet(10) + PUMP)
put('net_send', 'destroyed_while_stalled', b'\x0a' + send_buffer(2) + packet(60000) * 4 + DESTROY + PUMP * 2 + read(255) + PUMP + READ_ALL)
put('net_send', 'given_up_after_a_stall', b'\x18' + send_buffer(1) + packet(60000) * 4 + DESTROY + PUMP + PUMP + PUMP)

# HTTP replies, answered whole to the request.
put('http_response', 'ok_with_headers', 'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Dup: a\r\nX-Dup: b\r\nContent-Length: 5\r\n\r\nhello')
put('http_response', 'chunked', 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n')
put('http_response', 'short_body', 'HTTP/1.1 404 Not Found\r\nContent-Length: 99999999999\r\n\r\nmiss')
put('http_response', 'folded_and_bare', 'HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\nX-Long: a\r\n b\r\nNoColon\r\n\r\n')
put('http_response', 'not_http', 'SSH-2.0-nothing\r\n')

# Downloads by http_get_file: [n][n bytes of the file name][the reply].
def download(name, reply): return bytes([len(name)]) + name + reply
put('http_file', 'plain', download(b'', b'HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello'))
put('http_file', 'in_a_folder_chunked', download(b'levels/two/level.json',
    b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n'))
put('http_file', 'leads_out_of_the_area', download(b'../../../outside.txt', b'HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx'))
put('http_file', 'not_found', download(b'missing.png', b'HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope'))
put('http_file', 'cut_short', download(b'big.bin', b'HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this'))
put('http_file', 'folder_name', download(b'saves/', b'HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok'))

# Shader pairs in HLSL, the vertex stage, a zero byte, the pixel stage: the pairs the tests draw with.
pass_vertex = """struct VertexShaderInput {
    float4 vPosition : POSITION;
    float4 vColor    : COLOR0;
    float2 vTexcoord : TEXCOORD0;
};
struct VertexShaderOutput {
    float4 vPosition : POSITION;
    float4 vColor    : COLOR0;
    float2 vTexcoord : TEXCOORD0;
};
uniform float4x4 qv_Matrices[5];
VertexShaderOutput main(VertexShaderInput INPUT) {
    VertexShaderOutput OUTPUT;
    OUTPUT.vPosition = mul(qv_Matrices[4], INPUT.vPosition);
    OUTPUT.vColor = INPUT.vColor;
    OUTPUT.vTexcoord = INPUT.vTexcoord;
    return OUTPUT;
}
"""
pass_pixel = """struct PixelShaderInput {
    float4 vColor    : COLOR0;
    float2 vTexcoord : TEXCOORD0;
};
sampler2D qv_BaseTexture : register(s0);
float4 main(PixelShaderInput INPUT) : COLOR0 {
    return INPUT.vColor * tex2D(qv_BaseTexture, INPUT.vTexcoord);
}
"""
plain_vertex = """uniform float4x4 qv_Matrices[5];
float4 main(float4 pos : POSITION) : POSITION {
    return mul(qv_Matrices[4], pos);
}
"""
colour_vertex = """struct VertexIn { float4 position : POSITION; float4 colour : COLOR0; };
struct VertexOut { float4 position : POSITION; float4 colour : COLOR0; };
uniform float4x4 qv_Matrices[5];
VertexOut main(VertexIn v) {
    VertexOut o;
    o.position = mul(qv_Matrices[4], v.position);
    o.colour = v.colour;
    return o;
}
"""
lights_vertex = """uniform float4x4 qv_Matrices[5];
uniform float4 qv_Lights_Direction[8];
uniform float4 qv_Lights_PosRange[8];
uniform float4 qv_Lights_Colour[8];
uniform float4 qv_AmbientColour;
uniform bool qv_LightingEnabled;
struct VSOut {
    float4 pos : POSITION;
    float4 colour : COLOR0;
};
VSOut main(float4 pos : POSITION, float3 normal : NORMAL) {
    VSOut o;
    o.pos = mul(qv_Matrices[4], pos);
    float4 c = qv_AmbientColour;
    if (qv_LightingEnabled) {
        for (int i = 0; i < 8; i++) {
            c += qv_Lights_Colour[i] * max(0.0, dot(normal, -qv_Lights_Direction[i].xyz));
            c += qv_Lights_Colour[i] * step(length(qv_Lights_PosRange[i].xyz - pos.xyz), qv_Lights_PosRange[i].w);
        }
    }
    o.colour = c;
    return o;
}
"""
colour_pixel = "float4 main(float4 colour : COLOR0) : COLOR0 { return colour; }\n"
shader_pairs = {
    'pass_through': (pass_vertex, pass_pixel),
    'uniform_colour': (plain_vertex, "uniform float4 u_colour;\nfloat4 main() : COLOR0 { return u_colour; }\n"),
    'registers': (plain_vertex, """uniform float3 u_list[2];
uniform float3 u_tint;
uniform float u_alpha;
uniform int u_mode;
uniform bool u_flag;
float4 main() : COLOR0 {
    float4 c = float4(u_tint, u_alpha);
    if (u_mode == 2) c = float4(0.0, 0.0, 1.0, 1.0);
    if (u_flag) c = float4(u_list[1], 1.0);
    return c;
}
"""),
    'vpos': (plain_vertex, "float4 main(float2 vpos : VPOS) : COLOR0 {\n    return float4(vpos.x / 255.0, vpos.y / 255.0, 0.0, 1.0);\n}\n"),
    'vface': (plain_vertex, "float4 main(float face : VFACE) : COLOR0 {\n    return face > 0.0 ? float4(0.0, 1.0, 0.0, 1.0) : float4(1.0, 0.0, 0.0, 1.0);\n}\n"),
    'two_samplers': (pass_vertex, """struct PixelShaderInput {
    float4 vColor    : COLOR0;
    float2 vTexcoord : TEXCOORD0;
};
sampler2D qv_BaseTexture : register(s0);
sampler2D u_second : register(s1);
float4 main(PixelShaderInput INPUT) : COLOR0 {
    float4 base = tex2D(qv_BaseTexture, INPUT.vTexcoord);
    float4 lod = tex2Dlod(u_second, float4(INPUT.vTexcoord, 0.0, 0.0));
    float4 bias = tex2Dbias(u_second, float4(INPUT.vTexcoord, 0.0, 0.0));
    float4 proj = tex2Dproj(u_second, float4(INPUT.vTexcoord, 0.0, 1.0));
    clip(base.a - 0.5);
    return (lod + bias + proj) / 3.0;
}
"""),
    'lights': (lights_vertex, colour_pixel),
    'swap': (colour_vertex, "float4 main(float4 colour : COLOR0) : COLOR0 { return colour.bgra; }\n"),
    'swap_float1_position': (colour_vertex.replace('float4 position : POSITION; float4 colour', 'float1 position : POSITION; float4 colour', 1), colour_pixel),
    'tint': (colour_vertex, "uniform float4 u_colour;\nuniform float3 u_list[2];\n"
             "float4 main(float4 c : COLOR0) : COLOR0 { return c * u_colour + float4(u_list[1], 0); }\n"),
    'broken': (plain_vertex, "float4 main() : COLOR0 { return undefined_thing; }\n"),
    'truncating': (plain_vertex, "float4 main(float4 c : COLOR0) : COLOR0 { float2 t = c; return float4(t, 0, 1); }"),
    # A shape of mul that ends glslang's front end: the target leaves it to the engine's own process.
    'mul_of_a_float1': ("uniform float4x4 m44; uniform float1 f1;\n"
                        "float4 main() : POSITION { float4 r = 0; r += mul(m44, f1); return r; }\n", colour_pixel),
}
for name, (vertex, pixel) in shader_pairs.items():
    put('shader', name, vertex + '\0' + pixel)

# Game data files with a shader, audio groups with sounds, and extension packages, written by gamepack
# (QV_GAMEPACK names it; else the first build folder that has one).
import glob, json
gamepack = os.environ.get('QV_GAMEPACK') or next(iter(sorted(glob.glob(f'{top}/../../build/*/gamepack'))), None)
def packed(name, game, files):
    with tempfile.TemporaryDirectory() as tmp:
        for path, data in files.items():
            open(f'{tmp}/{path}', 'wb').write(data.encode() if isinstance(data, str) else data)
        json.dump(game, open(f'{tmp}/game.json', 'w'))
        subprocess.run([gamepack, tmp, '-o', f'{tmp}/data.win'], check=True)
        put('gamedata', name, open(f'{tmp}/data.win', 'rb').read())
if gamepack:
    room = {'name': 'room0', 'instances': [{'x': 10, 'y': 10, 'object': 'Holder'}]}
    holder = {'name': 'Holder', 'events': [{'type': 0, 'number': 0, 'code': 'global.n = 1;'}]}
    vertex = ('struct VertexShaderInput { float4 vPosition : POSITION; float4 vColor : COLOR0; };\n'
              'struct VertexShaderOutput { float4 vPosition : POSITION; float4 vColor : COLOR0; };\n'
              'uniform float4x4 qv_Matrices[5];\nVertexShaderOutput main(VertexShaderInput INPUT) {\n'
              '    VertexShaderOutput OUTPUT;\n    OUTPUT.vPosition = mul(qv_Matrices[4], INPUT.vPosition);\n'
              '    OUTPUT.vColor = INPUT.vColor;\n    return OUTPUT;\n}\n')
    pixel = ('uniform float4 u_colour;\nuniform float3 u_list[2];\n'
             'float4 main(float4 c : COLOR0) : COLOR0 { return c * u_colour + float4(u_list[1], 0); }\n')
    packed('shader_game.win', {'name': 'shaders', 'objects': [holder], 'rooms': [room],
                               'shaders': [{'name': 'sh_tint', 'vertex': 'v.hlsl', 'pixel': 'p.hlsl',
                                            'attributes': ['in_Position', 'in_Colour']}, None]},
           {'v.hlsl': vertex, 'p.hlsl': pixel})
    packed('audio_group_game.win', {'name': 'groups', 'objects': [holder], 'rooms': [room],
                                    'options': {'new_audio': True},
                                    'audio_groups': ['audiogroup_default', 'music'],
                                    'sounds': [{'name': 'snd_a', 'file': 'a.wav'},
                                               {'name': 'snd_b', 'file': 'a.wav', 'group': 1}, None]},
           {'a.wav': plain})
    packed('extension_game.win', {'name': 'extensions', 'objects': [holder], 'rooms': [room],
                                  'extensions': [{'name': 'ext', 'folder': 'ext', 'files': [
                                      {'file': 'ext.qvs', 'kind': 2, 'init': 'ext_init', 'functions': [
                                          {'name': 'ext_add', 'args': ['real', 'real'], 'result': 'real'},
                                          {'name': 'ext_any', 'args': 'any', 'result': 'string'}]},
                                      {'file': 'libext.so', 'kind': 1, 'functions': [
                                          {'name': 'ext_native', 'external': 'native', 'args': ['string'], 'result': 'real', 'stdcall': True}]},
                                      {'file': 'notes.txt', 'kind': 4}]}, None]},
           {})
    # Names declared by globalvar (a chunk of their own), once with the older header tag.
    packed('globalvar_game.win', {'name': 'globals', 'bytecode': True, 'rooms': [room], 'objects': [
               {'name': 'Holder', 'events': [{'type': 0, 'number': 0, 'code': 'globalvar coins, keys_held; coins = 3; keys_held = coins + 1;'}]}]},
           {})
    # Backgrounds (no kept seed had them), a tiled room with views, a sprite of two frames, a path and a
    # time line: their chunks and the texture pages they share.
    px8 = png(8, 8, 6, 8, [b'\x10\x20\x30\xff' * 8] * 8)
    px8b = png(8, 8, 6, 8, [b'\xff\x00\x00\x80' * 8] * 8)
    packed('resources_game.win', {
        'name': 'resources', 'objects': [{'name': 'Walker', 'sprite': 'spr_two', 'events': [
            {'type': 0, 'number': 0, 'code': 'path_start(pth_square, 2, 1, false); timeline_index = tl_beats;'}]}],
        'sprites': [{'name': 'spr_two', 'frames': ['a.png', 'b.png'], 'origin': [2, 2], 'precise': True}, None],
        'backgrounds': [{'name': 'bg_tiles', 'image': 'a.png', 'transparent': True}, None],
        'paths': [{'name': 'pth_square', 'kind': 1, 'closed': True, 'precision': 4,
                   'points': [[0, 0, 100], [32, 0, 50], [32, 32, 100], [0, 32, 100]]}],
        'timelines': [{'name': 'tl_beats', 'moments': [{'time': 0, 'code': 'x += 1;'}, {'time': 5, 'code': 'y += 1;'}]}],
        'rooms': [{'name': 'room0', 'width': 64, 'height': 48, 'views_enabled': True,
                   'backgrounds': [{'visible': True, 'index': 0, 'tile_h': True, 'tile_v': True, 'hspeed': 1}],
                   'views': [{'visible': True, 'xview': 0, 'yview': 0, 'wview': 32, 'hview': 24, 'xport': 0, 'yport': 0,
                              'wport': 64, 'hport': 48, 'object': 'Walker'}],
                   'tiles': [{'x': 8, 'y': 8, 'background': 0, 'left': 0, 'top': 0, 'width': 4, 'height': 4, 'depth': 10}],
                   'instances': [{'x': 16, 'y': 16, 'object': 'Walker'}]}]},
           {'a.png': px8, 'b.png': px8b})
    put('gamedata', 'header_tag_genl.win',
        open(f'{top}/gamedata/rooms_game.win', 'rb').read().replace(b'GEN8', b'GENL', 1))
    put('gamedata', 'older_header_tag.win',
        open(f'{top}/gamedata/globalvar_game.win', 'rb').read().replace(b'GEN8', b'GEN7', 1))
else:
    print('make_seeds: no gamepack build found, the gamedata seeds with shaders, groups and extensions are kept as they are')

# The kept shader game with its shader entry marked extended: the words after the entry (the next chunk's
# header and first words) are read as the version and the precompiled programs' places, which lie in the
# file, so the programs are kept.
def extended_shader(image):
    at = 8
    while at < len(image):
        tag, n = image[at:at + 4], struct.unpack_from('<I', image, at + 4)[0]
        if tag == b'SHDR':
            entry = struct.unpack_from('<I', image, at + 12)[0]
            struct.pack_into('<I', image, entry + 4, struct.unpack_from('<I', image, entry + 4)[0] | 0x80000000)
            return bytes(image)
        at += 8 + n
put('gamedata', 'shader_marked_extended.win', extended_shader(bytearray(open(f'{top}/gamedata/shader_game.win', 'rb').read())))

# The collector of nested data (ds_ring_fuzz.cpp): the first byte picks a full collection at each step
# end (even) or a bounded one (odd: 16 << ((byte >> 1) & 7) units a step); then operations of four bytes:
# what to do and what it names, structures by their place among the live ones in the order they were
# made. A sequence is written here by the structures' numbers; frees by the collector are told.
class Ring:
    def __init__(self, mode): self.out, self.kinds, self.live = [mode], [], []
    def op(self, *b): self.out += list(b) + [0] * (4 - len(b))
    def at(self, x, maps=False): return [i for i in self.live if self.kinds[i] or not maps].index(x)
    def make(self, n=1, map=True):
        for _ in range(n):
            self.op(0 if map else 1); self.kinds.append(map); self.live.append(len(self.kinds) - 1)
        return self
    def nest(self, holder, inner, key=0, replace=False):
        self.op(2, self.at(holder), self.at(inner), key | (4 if replace else 0)); return self
    def delete(self, holder, k): self.op(4, self.at(holder), 0, k); return self
    def number(self, holder, k): self.op(5, self.at(holder), 0, k); return self
    def clear(self, x): self.op(6, self.at(x)); return self
    def copy(self, target, source): self.op(7, self.at(target), self.at(source, self.kinds[target])); return self
    def destroy(self, *xs):
        for x in xs: self.op(8, self.at(x)); self.live.remove(x)
        return self
    def step(self, n=1):
        for _ in range(n): self.op(9)
        return self
    def quiet(self): self.op(10); return self
    def collected(self, *xs):
        for x in xs: self.live.remove(x)
        return self
    def put(self, name): put('ds_ring', name, bytes(self.out))

for mode, kind in ((0, 'exact'), (1, 'bounded')):
    # A root nested nowhere (0) holds a map (1) that a bag list (2) holds too; the held map nests the root
    # for a moment and lets go of it without destroying, in the step the bag goes: both stay.
    for how in ('delete', 'replace'):
        for bag in ('destroyed', 'cleared'):
            r = Ring(mode).make(2).make(map=False).nest(0, 1).nest(2, 1).step().nest(1, 0, 1)
            r.delete(1, 1) if how == 'delete' else r.number(1, 1)
            r.destroy(2) if bag == 'destroyed' else r.clear(2)
            r.step(2).quiet().put(f'backlink_{how}_bag_{bag}_{kind}')
    # The unequip order: the back-link from an earlier step.
    Ring(mode).make(2).make(map=False).nest(0, 1).nest(2, 1).nest(1, 0, 1).step().delete(1, 1).destroy(2).step() \
        .quiet().put(f'unequip_{kind}')
    # A root whose three children hold it: one child destroyed, then the root's key of it deleted.
    Ring(mode).make(4).nest(0, 1, 0).nest(0, 2, 1).nest(0, 3, 2).nest(1, 0).nest(2, 0).nest(3, 0).step() \
        .destroy(2).delete(0, 1).step().quiet().put(f'tree_child_destroyed_{kind}')
# A ring of twelve maps (1 to 12) in a save map (0) that is destroyed, walked 16 units a step; one of its
# maps is nested in a live map (13) while it is walked and freed, then that map is destroyed too.
def twelve():
    r = Ring(1).make(14)
    for i in range(1, 12): r.nest(i, i + 1)
    return r.nest(12, 1).nest(0, 1).step().destroy(0).step(2)
twelve().nest(13, 5, 1).step(3).quiet().destroy(13).quiet().put('long_ring_kept_then_let_go')
twelve().step(2).copy(13, 3).step().quiet().put('long_ring_copied_while_freed')
# Found by fuzzing: a map of a ring cut loose, copied into a live map while the judgement of the ring
# marks its garbage, keeps what it holds.
r = Ring(1).make(11).make(map=False).make(4)
for i in range(1, 11): r.nest(i, i + 1)
r.make(2).nest(0, 1, 1).nest(1, 1, 1).make(2, map=False).make().nest(0, 1, 0).nest(2, 1, 2).make(4).step()
r.destroy(0).step(4).copy(13, 1).step().quiet().put('finding_nested_again_while_garbage_is_marked')
# Found by fuzzing: a ring cut loose, nested again while it is judged, then let go of by a copy into
# the map that holds it: what it held when it was nested again stays.
r = Ring(1).make().clear(0).nest(0, 0, 0).nest(0, 0, 2).make(map=False).make().make(map=False).nest(1, 0)
r.nest(2, 1, 2).make(2, map=False).clear(2).step().collected(0, 1)
r.make().nest(3, 2).make(map=False).nest(3, 2).nest(4, 4).nest(3, 3).make().nest(2, 3, 1).make().nest(4, 3)
r.number(6, 3).nest(9, 9, 0, True).clear(4).make(2, map=False).clear(4).step()
r.make().nest(3, 2).make(map=False).nest(10, 2).step().delete(11, 3).copy(2, 9).step().quiet()
r.put('finding_nested_again_while_judged')
