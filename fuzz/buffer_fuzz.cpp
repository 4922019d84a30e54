// libFuzzer entry for byte buffers: the input is a short program of buffer built-ins (create by kind
// and size, typed writes and reads, seek, peek, poke, resize, copy, fill, base64, digests, save and
// load through the save area, the asynchronous load too) over four buffer slots, plus raw bytes
// inflated as a compressed stream, loaded as a file, and read as the engine's binary records. Every buffer is deleted at the end, so a leak
// is a finding.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "data/buffer.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "foundation/stream.h"
#include "fuzz_support.h"
#include "services/async_pump.h"

namespace {

using fuzz::Num;
using fuzz::Str;

// A grow buffer written this far out grows to hold it: a game's own request for that much memory, not a
// fault of the reader, so positions of grow buffers stay below it.
constexpr double kGrowReach = 1 << 20;

// Offsets: mostly small, sometimes one of the edges a careless sum overflows at. Into a grow buffer, an
// edge it would honour by growing is replaced by the first one it must refuse.
double Offset(fuzz::Input& in, bool grows = false) {
    static constexpr double kEdges[] = {INT_MIN, INT_MAX, -1, kBufferMaxSize, kBufferMaxSize + 1.0, 1 << 30, -(1 << 30)};
    const uint8_t pick = in.Byte();
    if (pick >= 0xF0) {
        const double edge = kEdges[pick % (sizeof kEdges / sizeof kEdges[0])];
        return grows && edge > kGrowReach && edge <= kBufferMaxSize ? kBufferMaxSize + 1.0 : edge;
    }
    return static_cast<int16_t>(in.Byte() | in.Byte() << 8);
}

// Sizes stay small: a large size is a game's own request, not a fault of the reader.
double Size(fuzz::Input& in) { return static_cast<int16_t>(in.Byte() | (in.Byte() & 0x3F) << 8); }

double Type(fuzz::Input& in) { return in.Byte() % 14; }

VMValue Value(fuzz::Input& in, double type) {
    if (type == static_cast<double>(eBuffer_String) || (in.Byte() & 1)) return Str(in.Text());
    const int32_t lo = in.Word(), hi = in.Word();
    return Num(static_cast<double>(lo) + static_cast<double>(hi) / 65536.0);
}

void Discard(VMValue v) { FreeValue(&v); }

// Whether writes past the end grow the buffer: a grow or a network buffer always, any other kind while
// it is empty (a resize to 0 makes one).
bool MayGrow(double b, bool kindGrows) {
    return kindGrows || (b >= 0 && fuzz::Real("buffer_get_size", {Num(b)}) == 0);
}

void Inflate(const std::string& bytes) {
    CStream source(0);
    source.WriteInteger(static_cast<int32_t>(bytes.size()));
    source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    source.SetPosition(0);
    delete ZDecompressStream(&source);
    source.SetPosition(4);
    CStream target(0);
    Stream_Inflate(&source, &target);
}

// Outside bytes read as the engine's binary records read them: a short program of the stream's typed
// reads (the data-structure texts, saved sounds and pictures are such records), and a buffer's bytes
// read as a saved game reads its values, as a file handle reads elements, and as a range copied out into
// vertex memory. Each step's byte: % 13 picks the read, / 13 how (the origin, the value's kind...).
void ReadRecords(fuzz::Input& in, CStream& s, IBuffer* saved) {
    for (int steps = 0; steps < 16 && !in.Empty(); ++steps) {
        char* text = nullptr;
        const uint8_t what = in.Byte(), how = what / 13;
        switch (what % 13) {
            case 0: s.ReadInteger(); break;
            case 1: s.ReadReal(); break;
            case 2: s.ReadBoolean(); break;
            case 3: s.ReadString(&text); break;
            case 4: text = s.ReadStringNew(); break;
            case 5: delete s.ReadSubStream(); break;
            case 6: delete ZDecompressStream(&s); break;
            case 7: s.Seek(static_cast<int16_t>(in.Byte() | in.Byte() << 8), how % 3); break;
            case 8: s.ToHexString(&text); break;
            case 9: {
                CStream part(0);
                part.CopyFrom(&s, static_cast<int16_t>(in.Byte() | in.Byte() << 8), (how & 1) != 0);
                part.ReadInteger();
                break;
            }
            case 10:
                if (saved) {
                    BufferValueReader values(saved);
                    int32_t i = 0;
                    double d = 0;
                    if (how % 3 == 0) values.ReadS32(&i);
                    else if (how % 3 == 1) values.ReadF64(&d);
                    else values.ReadString(&text);
                }
                break;
            case 11:
                if (saved) {
                    uint8_t into[256];
                    const int elementSize = 1 << (how % 4), count = in.Byte() % (sizeof into / elementSize + 1);
                    saved->ReadBytes(into, count, elementSize);
                }
                break;
            default:
                if (saved) {
                    uint8_t into[64];
                    const int at = static_cast<int16_t>(in.Byte() | in.Byte() << 8);
                    IBuffer::CopyToMemory(into, sizeof into, saved->m_pData, saved->m_Size, at, in.Byte() % 65, 0,
                                          false, saved->m_Kind == eBuffer_Wrap);
                }
                break;
        }
        MemoryManager::Free(text);
    }
}

// Op 20: how picks the bytes' way in: inflated (0), as a stream (1), as the stream's hex text (2), or
// the saved file past a skip (3), loaded into a stream and also made a buffer as a saved game's bytes
// are. The ones read as a stream then go through a program of reads, over the slot's buffer or that one.
void Records(fuzz::Input& in, int how, double slotBuffer) {
    const std::string bytes = in.Text();
    if (how == 0) {
        Inflate(bytes);
        return;
    }
    CStream s(0);
    int made = -1;
    if (how == 1) {
        s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        s.SetPosition(0);
    } else if (how == 2) {
        s.FromHexString(bytes.c_str());
    } else {
        s.LoadFromFile("fuzz.bin", bytes.empty() ? 0 : static_cast<int8_t>(bytes[0]));
        int size = 0;
        if (void* file = LoadSave_ReadSaveFile("fuzz.bin", &size)) made = Buffer_CreateFromData(file, size, true);
    }
    ReadRecords(in, s, Buffer_Get(made >= 0 ? made : static_cast<int>(slotBuffer)));
    if (made >= 0) Buffer_Delete(made);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 14)) return 0;
    fuzz::Input in{data, size};
    double slot[4] = {-1, -1, -1, -1};
    bool grows[4] = {};
    for (int steps = 0; !in.Empty() && steps < 256; ++steps) {
        const uint8_t op = in.Byte();
        const int o = in.Byte() & 3;
        const double b = slot[op >> 6], other = slot[o];
        const bool bGrows = MayGrow(b, grows[op >> 6]);
        switch (op % 21) {
            case 0: {
                double kind = in.Byte() % 7, s = Size(in), align = 1 << (in.Byte() % 11);
                if (b >= 0) fuzz::Real("buffer_delete", {Num(b)});
                slot[op >> 6] = fuzz::Real("buffer_create", {Num(s), Num(kind), Num(align)});
                grows[op >> 6] = kind == static_cast<double>(eBuffer_Grow) || kind == static_cast<double>(eBuffer_Network);
                break;
            }
            case 1: fuzz::Real("buffer_delete", {Num(b)}); slot[op >> 6] = -1; break;
            case 2: {
                double t = Type(in);
                fuzz::Real("buffer_write", {Num(b), Num(t), Value(in, t)});
                break;
            }
            case 3: Discard(fuzz::Call("buffer_read", {Num(b), Num(Type(in))})); break;
            case 4: {
                double base = in.Byte() % 4;
                fuzz::Real("buffer_seek", {Num(b), Num(base), Num(Offset(in))});
                if (bGrows && fuzz::Real("buffer_tell", {Num(b)}) > kGrowReach) fuzz::Real("buffer_seek", {Num(b), Num(0), Num(0)});
                break;
            }
            case 5: {
                double at = Offset(in);
                Discard(fuzz::Call("buffer_peek", {Num(b), Num(at), Num(Type(in))}));
                break;
            }
            case 6: {
                double at = Offset(in), t = Type(in);
                fuzz::Real("buffer_poke", {Num(b), Num(at), Num(t), Value(in, t)});
                break;
            }
            case 7: fuzz::Real("buffer_resize", {Num(b), Num(Size(in))}); break;
            case 8: {
                double from = Offset(in), n = Size(in), to = Offset(in, MayGrow(other, grows[o]));
                fuzz::Real("buffer_copy", {Num(b), Num(from), Num(n), Num(other), Num(to)});
                break;
            }
            case 9: {
                double at = Offset(in, bGrows), t = Type(in), n = Size(in);
                fuzz::Real("buffer_fill", {Num(b), Num(at), Num(t), Value(in, t), Num(n)});
                break;
            }
            case 10: {
                double at = Offset(in), n = Size(in);
                Discard(fuzz::Call("buffer_base64_encode", {Num(b), Num(at), Num(n)}));
                break;
            }
            case 11: {
                double made = fuzz::Real("buffer_base64_decode", {Str(in.Text())});
                fuzz::Real("buffer_delete", {Num(made)});
                break;
            }
            case 12: {
                std::string text = in.Text();
                fuzz::Real("buffer_base64_decode_ext", {Num(b), Str(text), Num(Offset(in, bGrows))});
                break;
            }
            case 13: {
                double at = Offset(in), n = Size(in);
                Discard(fuzz::Call((in.Byte() & 1) ? "buffer_md5" : "buffer_sha1", {Num(b), Num(at), Num(n)}));
                break;
            }
            case 14: fuzz::Real("buffer_save", {Num(b), Str("fuzz.bin")}); break;
            case 15: {
                double at = Offset(in), n = Size(in);
                fuzz::Real("buffer_save_ext", {Num(b), Str("fuzz.bin"), Num(at), Num(n)});
                break;
            }
            case 16: {
                double made = fuzz::Real("buffer_load", {Str("fuzz.bin")});
                fuzz::Real("buffer_delete", {Num(made)});
                // The same file read the asynchronous way into the slot's buffer at its position; the
                // pump does the file work and raises the event.
                if (b >= 0) {
                    // The load grows a buffer of any kind to the position: one far out is a game's own
                    // request for that much memory, so it becomes the first one refused.
                    double at = fuzz::Real("buffer_tell", {Num(b)});
                    if (at > kGrowReach && at <= kBufferMaxSize) at = kBufferMaxSize + 1.0;
                    fuzz::Real("buffer_load_async", {Num(b), Str("fuzz.bin"), Num(at), Num(-1)});
                    Run_AsyncEvents();
                }
                break;
            }
            case 17: {
                double from = Offset(in), n = Size(in), to = Offset(in, bGrows);
                fuzz::Real("buffer_load_partial", {Num(b), Str("fuzz.bin"), Num(from), Num(n), Num(to)});
                break;
            }
            case 18: fuzz::Real("buffer_load_ext", {Num(b), Str("fuzz.bin"), Num(Offset(in, bGrows))}); break;
            case 19: {
                // Outside bytes as the saved file itself.
                const std::string bytes = in.Text();
                LoadSave_WriteSaveFile("fuzz.bin", bytes.data(), static_cast<int>(bytes.size()));
                // Where an asynchronous load outside a group looks for the same name.
                LoadSave_WriteSaveFile("default/fuzz.bin", bytes.data(), static_cast<int>(bytes.size()));
                break;
            }
            default: Records(in, o, b); break;
        }
    }
    Buffer_DeleteAll();
    return 0;
}
