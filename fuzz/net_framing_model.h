// What the README ("Network sends and limits", "Handshakes") promises a game about the bytes on a framed
// connection (network_connect's socket once its handshake is done), written from that text and not from
// the engine's reader, for the targets to hold the engine to:
// - at a packet's start, bytes that begin a header are a packet: the frame (0xDEADC0DE, 12, a payload
//   size of at most 16,777,204) or the debugger's (0xBE11C0DE, 44, a whole size of 16 bytes to 16 MiB);
//   it is handed on once it came whole, a frame as its payload, the debugger's whole;
// - bytes that begin a header but are not all of it wait for the rest however long it takes, and the end
//   of the connection drops them, as it drops a packet it cut;
// - bytes that cannot begin one (a word that differs, a size word no packet may have) go on as data at
//   once, with all else that came in that step, as one data event; data that begins with the frame's
//   first two words goes on without its first 12 bytes, and never more than its size word says.
// The words are little-endian.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

class FramingModel {
public:
    using Bytes = std::vector<uint8_t>;

    // The bytes one step read; the data events they give are appended to events.
    void Step(const Bytes& bytes, std::vector<Bytes>* events) {
        m_held.insert(m_held.end(), bytes.begin(), bytes.end());
        size_t at = 0;
        while (at < m_held.size()) {
            const uint8_t* p = m_held.data() + at;
            const size_t n = m_held.size() - at;
            uint64_t whole = 0;
            const Start start = Read(p, n, &whole);
            if (start == Start::Partial || (start == Start::Packet && n < whole)) break; // waits
            if (start == Start::Packet) {
                events->push_back(Payload(p, static_cast<size_t>(whole), true));
                at += static_cast<size_t>(whole);
                continue;
            }
            events->push_back(Payload(p, n, false));
            at = m_held.size();
        }
        m_held.erase(m_held.begin(), m_held.begin() + static_cast<long>(at));
    }
    // The connection ended: what waited is dropped.
    void End() { m_held.clear(); }

private:
    enum class Start { Packet, Partial, Data };
    struct Header {
        uint32_t first, second;
        uint64_t least, most; // the size word's range
        uint64_t added;       // what the size word leaves out of the whole packet
    };

    static uint64_t Word(const uint8_t* p, size_t n) {
        uint64_t w = 0;
        for (size_t i = 0; i < n; ++i) w |= static_cast<uint64_t>(p[i]) << (8 * i);
        return w;
    }

    // Whether the first n bytes (n < 12 of the header's) can still be its start, or what it announces.
    static Start Read(const uint8_t* p, size_t n, uint64_t* whole) {
        static const Header headers[] = {
            {0xDEADC0DEu, 12, 0, 16777204, 12},
            {0xBE11C0DEu, 44, 16, 16777216, 0},
        };
        bool partial = false;
        for (const Header& h : headers) {
            const uint8_t fixed[8] = {
                uint8_t(h.first),  uint8_t(h.first >> 8),  uint8_t(h.first >> 16),  uint8_t(h.first >> 24),
                uint8_t(h.second), uint8_t(h.second >> 8), uint8_t(h.second >> 16), uint8_t(h.second >> 24)};
            if (!std::equal(p, p + std::min<size_t>(n, 8), fixed)) continue;
            if (n <= 8) {
                partial = true;
                continue;
            }
            // Some size in the range has these low bytes.
            const size_t known = std::min<size_t>(n - 8, 4);
            const uint64_t low = Word(p + 8, known), step = uint64_t(1) << (8 * known);
            const uint64_t first = low >= h.least ? low : low + (h.least - low + step - 1) / step * step;
            if (first > h.most) continue;
            if (n < 12) {
                partial = true;
                continue;
            }
            *whole = Word(p + 8, 4) + h.added;
            return Start::Packet;
        }
        return partial ? Start::Partial : Start::Data;
    }

    static Bytes Payload(const uint8_t* p, size_t n, bool packet) {
        const bool framed = n >= 12 && Word(p, 4) == 0xDEADC0DEu && Word(p + 4, 4) == 12;
        if (!framed) return Bytes(p, p + n);
        const size_t length = packet ? n - 12 : static_cast<size_t>(std::min<uint64_t>(Word(p + 8, 4), n - 12));
        return Bytes(p + 12, p + 12 + length);
    }

    Bytes m_held;
};

} // namespace fuzz
