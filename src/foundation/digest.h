// CRC-32, MD5, SHA-1 and base64: the engine's own implementations.
//
// The CRC here is not the zlib one: its register is never complemented at the end, and map-key hashes
// and saved data depend on that exact value.
#pragma once

#include <array>
#include <cstdint>
#include <string>

extern std::array<uint32_t, 256> g_Crc32Table;

// Fills g_Crc32Table (reflected 0xEDB88320). The table is also valid before this runs.
void Crc32_BuildTable();
uint32_t Crc32_String(const char* text);
uint32_t Crc32_Buffer(const void* data, int length);

struct MD5Context {
    uint32_t count[2]; // bit count, low word then high word
    uint32_t state[4];
    unsigned char buffer[64];
    unsigned char digest[16];
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const unsigned char* bytes, unsigned int length);
void MD5Final(MD5Context* context);

struct SHA1Context {
    uint32_t digest[5];
    uint32_t lengthLow; // message length in bits
    uint32_t lengthHigh;
    unsigned char block[64];
    int blockIndex;
    bool computed;
    bool corrupted;
};

void SHA1Reset(SHA1Context* context);
void SHA1Input(SHA1Context* context, const unsigned char* bytes, unsigned int length);
bool SHA1Result(SHA1Context* context);

// The digests as the built-ins print them: 32 and 40 lower-case hexadecimal digits.
std::string MD5_DigestText(const MD5Context& context);
std::string SHA1_DigestText(const SHA1Context& context);

// Writes the base64 text of data into out, which the caller zero-fills and sizes to at least
// 4 * ceil(length / 3) + 1 bytes. A NUL follows only when the last group was padded.
void Base64_Encode(const void* data, int length, char* out);
// Decodes text into at most outSize - 1 bytes of out, stopping at "=" or at the first character outside
// the alphabet; with terminate set a NUL follows the data while there is room. Answers the count of
// bytes decoded into out (callers of the text form may ignore it and use the terminator).
int Base64_Decode(const char* text, int outSize, unsigned char* out, bool terminate);

// The low 32 bits of a file position.
int32_t FPos_ToInt(int64_t position);
