// A stand-in for the IDE's side of the remote debugger: connects on loopback, performs the hello,
// sends commands and reads replies, with blocking reads that give up after a timeout.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/net.h"
#include "services/net_handshake.h"

// The fields of an IDE packet, little-endian.
struct IdeFields {
    std::vector<uint8_t> bytes;
    template <typename T> IdeFields& Put(T v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + sizeof v);
        return *this;
    }
    IdeFields& U32(uint32_t v) { return Put(v); }
    IdeFields& S32(int32_t v) { return Put(v); }
    IdeFields& U64(uint64_t v) { return Put(v); }
    IdeFields& F64(double v) { return Put(v); }
    IdeFields& Str(const std::string& s) {
        U32(static_cast<uint32_t>(s.size() + 1));
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        return *this;
    }
    IdeFields& Raw(const std::vector<uint8_t>& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
};

// Reads a reply; a read past the end sets bad and answers zeros.
struct IdeReader {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    bool bad = false;
    template <typename T> T Get() {
        T v{};
        if (pos + sizeof v > bytes.size()) {
            bad = true;
            return v;
        }
        std::memcpy(&v, bytes.data() + pos, sizeof v);
        pos += sizeof v;
        return v;
    }
    uint32_t U32() { return Get<uint32_t>(); }
    int32_t S32() { return Get<int32_t>(); }
    uint64_t U64() { return Get<uint64_t>(); }
    double F64() { return Get<double>(); }
    std::string Str() {
        uint32_t n = U32();
        if (n == 0 || pos + n > bytes.size()) {
            bad = true;
            return "";
        }
        std::string s(reinterpret_cast<const char*>(bytes.data() + pos), n - 1);
        pos += n;
        return s;
    }
    size_t Left() const { return bytes.size() - pos; }
};

class FakeIde {
public:
    // An IDE already connected through handle h (owned from now on).
    explicit FakeIde(NetHandle h = kNoNetHandle) : m_h(h) {}
    FakeIde(const FakeIde&) = delete;
    FakeIde& operator=(const FakeIde&) = delete;
    ~FakeIde() { Close(); }

    // Connects to 127.0.0.1:port and completes the hello; false on any failure.
    bool Connect(int port, int timeoutMs = 20000) {
        m_h = Net_Open(NetKind::Tcp);
        uint32_t address = 0;
        int error = 0;
        Net_Resolve("127.0.0.1", &address, &error);
        if (Net_Connect(m_h, address, port) != 0) return false;
        Net_SetReceiveTimeout(m_h, timeoutMs);
        char greeting[sizeof kNetGreeting];
        if (!ReadExact(greeting, sizeof greeting) || std::memcmp(greeting, kNetGreeting, sizeof greeting) != 0)
            return false;
        IdeFields hello;
        for (uint32_t w : kNetHelloWords) hello.U32(w);
        hello.U32(0);
        SendRaw(hello.bytes);
        uint8_t answer[kNetAnswerSize];
        return ReadExact(answer, sizeof answer) && std::memcmp(answer, kNetAnswerWords, sizeof answer) == 0;
    }

    void Send(uint32_t command, const IdeFields& fields = {}) {
        IdeFields p;
        p.U32(kNetDebugMagic).U32(kNetDebugHeader).U32(static_cast<uint32_t>(16 + fields.bytes.size())).U32(command);
        p.Raw(fields.bytes);
        SendRaw(p.bytes);
    }

    void SendRaw(const std::vector<uint8_t>& bytes) { Net_Send(m_h, bytes.data(), bytes.size()); }

    // The next reply whole, header included; false when none comes in time.
    bool Reply(IdeReader* out) {
        uint8_t head[12];
        if (!ReadExact(head, sizeof head)) return false;
        uint32_t magic, length;
        std::memcpy(&magic, head, 4);
        std::memcpy(&length, head + 4, 4);
        if (magic != kNetDebugMagic || length < 12) return false;
        out->bytes.assign(head, head + 12);
        out->bytes.resize(length);
        out->pos = 0;
        return ReadExact(out->bytes.data() + 12, length - 12);
    }

    void SetTimeout(int ms) { Net_SetReceiveTimeout(m_h, ms); }

    void Close() {
        if (m_h != kNoNetHandle) Net_Close(m_h);
        m_h = kNoNetHandle;
    }

private:
    bool ReadExact(void* p, size_t n) {
        auto* b = static_cast<uint8_t*>(p);
        while (n > 0) {
            long got = Net_Receive(m_h, b, n);
            if (got <= 0) return false;
            b += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    NetHandle m_h = kNoNetHandle;
};
