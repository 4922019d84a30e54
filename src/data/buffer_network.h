// Buffers with their own typed operations: network byte order for peers and servers, and a plain
// byte array with a cursor.
#pragma once

#include "data/buffer.h"

// Big-endian 16- and 32-bit values; 64-bit values as two big-endian words, the low-order word first,
// which is the layout peers expect. Always grows when a value reaches its end.
class Buffer_Network : public IBuffer {
public:
    Buffer_Network(int size, int alignment) : IBuffer(size, eBuffer_Network, alignment) {}
    int Write(int type, const VMValue& value) override;
    int Read(int type, VMValue& out) override;
    void Peek(int offset, int type, VMValue& out) override;
    void Poke(int offset, int type, const VMValue& value) override;
    void Reserved() override {}
};

// Unsigned bytes only (type 1); no alignment, no growth.
class Buffer_Fast : public IBuffer {
public:
    Buffer_Fast(int size, int alignment) : IBuffer(size, eBuffer_Fast, alignment) {}
    int Write(int type, const VMValue& value) override;
    int Read(int type, VMValue& out) override;
    void Peek(int offset, int type, VMValue& out) override;
    void Poke(int offset, int type, const VMValue& value) override;
    void Reserved() override {}
};
