/*
 * Checks the checksum, MD5, SHA-1 and Base64 routines against known results, plus the narrowing of
 * file positions. Md5Of and Sha1Of run the full sequence of start, input, finish and text on a
 * fresh context, and Encode supplies a buffer of the right size. The other tests probe the edges:
 * input in pieces, input after the result, missing padding and full output areas. Buffers are
 * filled with a marker byte first where it matters which bytes a routine writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/digest.h"

namespace {

std::string Md5Of(const std::string& text) {
    MD5Context c;
    MD5Init(&c);
    MD5Update(&c, reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()));
    MD5Final(&c);
    return MD5_DigestText(c);
}

std::string Sha1Of(const std::string& text) {
    SHA1Context c;
    SHA1Reset(&c);
    SHA1Input(&c, reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()));
    // The result must be asked for before the text is made, since this call finishes the digest in
    // the context.
    EXPECT_TRUE(SHA1Result(&c));
    return SHA1_DigestText(c);
}

std::string Encode(const std::string& bytes) {
    // Each started group of three bytes gives four characters, plus one for a terminator: 4 bytes
    // need 4 * 2 + 1 = 9. The zero fill ends the text when the encoder writes no terminator.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    Base64_Encode(bytes.data(), static_cast<int>(bytes.size()), out.data());
    return out;
}

} // namespace

TEST(Crc32, RegisterIsNotComplemented) {
    EXPECT_EQ(Crc32_String("abc"), 0xCADBBE3Du);
    // Empty input leaves the register at its starting value of all ones.
    EXPECT_EQ(Crc32_String(""), 0xFFFFFFFFu);
    EXPECT_EQ(Crc32_Buffer("abc", 0), 0xFFFFFFFFu);
    // The usual check value 0xCBF43926, without its final complement.
    EXPECT_EQ(Crc32_Buffer("123456789", 9), ~0xCBF43926u);
    // The buffer form goes by length and reads past the zero byte, while the string form stops at
    // the terminator.
    const char withNul[] = {'a', '\0', 'b'};
    EXPECT_NE(Crc32_Buffer(withNul, 3), Crc32_String("a"));
    EXPECT_EQ(g_Crc32Table[1], 0x77073096u);
    EXPECT_EQ(g_Crc32Table[255], 0x2D02EF8Du);
}

TEST(Md5, KnownDigests) {
    EXPECT_EQ(Md5Of(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Of("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Md5Of("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
    // At 80 bytes this text runs past one 64-byte block.
    EXPECT_EQ(Md5Of("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
              "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Md5, PiecewiseInputMatchesOneCall) {
    std::string text(1000, 'q');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    MD5Context c;
    MD5Init(&c);
    // The steps run 1, 8, 15 and so on up to 64 and 71, then start again at 8, so pieces smaller
    // than, equal to and larger than a 64-byte block meet different fill levels. The final piece
    // is cut from 57 to the 6 bytes that remain.
    for (size_t at = 0, step = 1; at < text.size(); at += step, step = step % 70 + 7)
        MD5Update(&c, reinterpret_cast<const unsigned char*>(text.data() + at),
                  static_cast<unsigned>(std::min(step, text.size() - at)));
    MD5Final(&c);
    EXPECT_EQ(MD5_DigestText(c), Md5Of(text));
}

TEST(Sha1, KnownDigests) {
    EXPECT_EQ(Sha1Of(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Sha1Of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // These 56 bytes leave no room in the first block for the padding byte and the 8-byte length,
    // so the padding spills into a second block.
    EXPECT_EQ(Sha1Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(Sha1Of(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, InputAfterResultCorruptsTheContext) {
    SHA1Context c;
    SHA1Reset(&c);
    SHA1Input(&c, reinterpret_cast<const unsigned char*>("abc"), 3);
    ASSERT_TRUE(SHA1Result(&c));
    ASSERT_TRUE(SHA1Result(&c)); // asking twice keeps the digest
    EXPECT_EQ(SHA1_DigestText(c), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Input after the result spoils the context, and the next SHA1Result reports it by returning
    // false.
    SHA1Input(&c, reinterpret_cast<const unsigned char*>("d"), 1);
    EXPECT_FALSE(SHA1Result(&c));
}

TEST(Base64, EncodeMatchesTheStandardVectors) {
    const std::pair<std::string, std::string> cases[] = {{"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"},
                                                         {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& [bytes, text] : cases) EXPECT_STREQ(Encode(bytes).c_str(), text.c_str()) << text;
}

TEST(Base64, EncodeTerminatesOnlyAPaddedGroup) {
    // The X fill shows which bytes are written. A padded group is followed by a terminator, a full
    // group is not, and empty input writes nothing, so a caller must provide the end of the text
    // itself.
    char out[8];
    std::memset(out, 'X', sizeof out);
    Base64_Encode("Ma", 2, out);
    EXPECT_EQ(std::string(out, 5), std::string("TWE=\0", 5));
    std::memset(out, 'X', sizeof out);
    Base64_Encode("Man", 3, out);
    EXPECT_EQ(std::string(out, 5), "TWFuX");
    std::memset(out, 'X', sizeof out);
    Base64_Encode("", 0, out);
    EXPECT_EQ(out[0], 'X');
}

TEST(Base64, DecodeStopsAtPaddingOrForeignCharacters) {
    // Decoding keeps the whole bytes gathered before the stop. In Zm9vYg the last two characters
    // hold 12 bits, enough for one more byte. In Zm9vY the single leftover holds 6 bits and is
    // dropped.
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {{"TWFu", "Man"},    {"TW=x", "M"},    {" TWFu", ""},        {"Zm9vYmE=", "fooba"},
                 {"Zm9vYg", "foob"}, {"Zm9vY", "foo"}, {"Zm9v\nYmFy", "foo"}};
    for (const auto& c : cases) {
        unsigned char out[32];
        // A non-zero fill makes sure that the zero found at out[n] was written by the decoder.
        std::memset(out, 0xAA, sizeof out);
        int n = Base64_Decode(c.text, sizeof out, out, true);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.bytes) << c.text;
        EXPECT_EQ(out[n], 0) << c.text;
    }
}

TEST(Base64, DecodeNeverWritesTheLastByteOfTheArea) {
    unsigned char out[4];
    std::memset(out, 0xAA, sizeof out);
    // The text holds six bytes, but an area of 4 takes at most 3 of them.
    int n = Base64_Decode("Zm9vYmFy", 4, out, true);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "foo");
    EXPECT_EQ(out[3], 0xAA); // no room left for the terminator
}

TEST(FilePosition, KeepsTheLow32Bits) {
    // Bit 32 is lost, leaving 5. The low 32 bits all set read as -1 because the result is signed.
    EXPECT_EQ(FPos_ToInt(0x100000005LL), 5);
    EXPECT_EQ(FPos_ToInt(0xFFFFFFFFLL), -1);
}
