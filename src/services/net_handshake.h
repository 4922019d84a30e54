// The fixed messages of the connection handshake. Every engine client and server speaks these exact
// bytes; changing one breaks every peer already shipped.
#pragma once

#include <cstdint>

// Server to client on accept: 17 characters and the zero.
inline constexpr char kNetGreeting[18] = "Quillvane-Net-1.0";
// Server to client instead of the greeting when the client limit is reached (no zero).
inline constexpr char kNetRefusal[6] = {'Q', 'V', 'F', 'U', 'L', 'L'};
// Client to server after the greeting: three checked words and four spare bytes.
inline constexpr uint32_t kNetHelloWords[3] = {0x484E5651u, 0x00010000u, 0x6C6C6548u};
inline constexpr int kNetHelloSize = 16;
// Server to client after a good hello.
inline constexpr uint32_t kNetAnswerWords[3] = {0x414E5651u, 0x00010000u, 0x6B636341u};
inline constexpr int kNetAnswerSize = 12;

// Packet frames: the engine's own and the remote debugger's.
inline constexpr uint32_t kNetFrameMagic = 0xDEADC0DEu;
inline constexpr uint32_t kNetFrameHeader = 12;
inline constexpr uint32_t kNetDebugMagic = 0xBE11C0DEu;
inline constexpr uint32_t kNetDebugHeader = 44;
// The debugger's smallest packet: its four header words (44 names the header, it is not a size).
inline constexpr uint32_t kNetDebugMinPacket = 16;
// Largest packet a peer may announce; beyond it the bytes count as unframed data. A sender frames no
// larger payload, so that every packet it sends is one its peer takes as a packet.
inline constexpr size_t kNetMaxPacket = 16u * 1024 * 1024;
inline constexpr size_t kNetMaxPayload = kNetMaxPacket - kNetFrameHeader;
// Largest UDP payload an IPv4 datagram carries (65,535 less the IP and UDP headers), frame included.
inline constexpr size_t kNetMaxDatagram = 65507;
// Bytes a TCP connection keeps for a peer that takes them slower than the game sends; a send that
// would pass it is refused whole.
inline constexpr size_t kNetMaxOutgoing = 16u * 1024 * 1024;
