// libFuzzer entry for what a peer sends: the engine's client connects to a loopback listener that
// greets and answers it as a server does, then sends byte streams cut into writes at points the input
// chooses; they go through reassembly and delivery of the script socket. Nothing may crash, read
// outside what came, or allocate what a length word merely announces.
// Input: repeated [n: one byte][n bytes]: the first group comes with the server's answer (the client
// keeps it from the connect), each later one is one write followed by one poll.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "net_connect.h"
#include "net_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0; // stays within the socket's own buffer
    static const fuzz::Bytes greeting(kNetGreeting, kNetGreeting + sizeof kNetGreeting);
    fuzz::Bytes answer(reinterpret_cast<const uint8_t*>(kNetAnswerWords),
                       reinterpret_cast<const uint8_t*>(kNetAnswerWords) + kNetAnswerSize);
    std::vector<fuzz::Bytes> writes;
    for (size_t at = 0; at < size;) {
        size_t n = data[at++];
        if (n > size - at) n = size - at;
        if (at == 1)
            answer.insert(answer.end(), data + at, data + at + n);
        else
            writes.emplace_back(data + at, data + at + n);
        at += n;
    }
    Network_SetRaise(fuzz::ReadPayload);
    const size_t block = fuzz::ConnectAndReceive(greeting, answer, writes);
    // Grown past what came (the connect reads into the block with room to spare): a length word was
    // trusted.
    if (block > 2 * size + 32768) __builtin_trap();
    fuzz::EndInput();
    return 0;
}
