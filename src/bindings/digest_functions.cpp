// Base64 and the MD5 and SHA-1 digests of strings and files, as lower-case hexadecimal text.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bindings/digest_routines.h"
#include "bindings/file_routines.h"
#include "bindings/utf8.h"
#include "foundation/digest.h"
#include "foundation/file_write.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"

namespace {

// Turns script strings into Base64 and back, and computes MD5 and SHA-1 digests of strings and
// files. Md5 and Sha1 wrap the two hash libraries in the same small shape, Feed followed by Text,
// so one set of templates serves both. Strings are hashed as their stored bytes or as UTF-16, and
// files come from the save area or else from the game's bundle. A call with unsuitable arguments,
// or a file that cannot be read, answers with empty text.
constexpr size_t kFileChunk = 2048;

// The one string argument; anything else gives the empty answer without a report.
const char* StringArg(int argc, VMValue* args) {
    // A null string gives the same null as a wrong count or kind, so callers need only one test.
    return argc == 1 && ArgKindIs(argc, args, 0, VALUE_STRING) ? args[0].str : nullptr;
}

// The text as UTF-16 little-endian units (a pair for a character beyond U+FFFF), no terminator.
std::vector<unsigned char> Utf16Units(const char* text) {
    std::vector<unsigned char> units;
    while (*text) {
        uint16_t pair[2];
        // Utf8DecodeChar moves text forward through the pointer it is given, which is what
        // advances the loop.
        int n = Utf16EncodeChar(pair, Utf8DecodeChar(&text));
        for (int i = 0; i < n; ++i) {
            // Low byte first: U+00E9 gives E9 00, and U+1F600 becomes the pair D83D DE00, stored
            // as 3D D8 00 DE.
            units.push_back(static_cast<unsigned char>(pair[i] & 0xFF));
            units.push_back(static_cast<unsigned char>(pair[i] >> 8));
        }
    }
    return units;
}

// Feed may be called many times, as file reading does. Text closes the hash, so it must come last
// and only once on each object.
struct Md5 {
    MD5Context context;
    Md5() { MD5Init(&context); }
    void Feed(const void* bytes, size_t count) {
        MD5Update(&context, static_cast<const unsigned char*>(bytes), static_cast<unsigned int>(count));
    }
    std::string Text() {
        MD5Final(&context);
        return MD5_DigestText(context);
    }
};

// Follows the same contract as Md5, which is what lets the templates below take either type.
struct Sha1 {
    SHA1Context context;
    Sha1() { SHA1Reset(&context); }
    void Feed(const void* bytes, size_t count) {
        SHA1Input(&context, static_cast<const unsigned char*>(bytes), static_cast<unsigned int>(count));
    }
    std::string Text() {
        SHA1Result(&context);
        return SHA1_DigestText(context);
    }
};

template <typename Digest> void DigestUtf8(VMValue& result, int argc, VMValue* args) {
    const char* text = StringArg(argc, args);
    if (!text) return ReturnText(result, "");
    Digest d;
    // The terminator is not hashed. An empty string still gets the digest of zero bytes, which
    // differs from the empty answer of a bad call.
    d.Feed(text, std::strlen(text));
    ReturnText(result, d.Text());
}

template <typename Digest> void DigestUnicode(VMValue& result, int argc, VMValue* args) {
    const char* text = StringArg(argc, args);
    if (!text) return ReturnText(result, "");
    // Even plain ASCII gives another digest here than in DigestUtf8, because "A" is hashed as the
    // two bytes 41 00.
    std::vector<unsigned char> units = Utf16Units(text);
    Digest d;
    d.Feed(units.data(), units.size());
    ReturnText(result, d.Text());
}

template <typename Digest> bool DigestFileBytes(const char* name, Digest& d) {
    // Once the save area has the file, the bundle is not tried, even if opening the saved copy
    // fails.
    if (LoadSave_SaveFileExists(name)) {
        std::string path = File_CurrentPath(LoadSave_ResolveCase(File_MapWrite(name)));
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        unsigned char piece[kFileChunk];
        size_t n;
        while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) d.Feed(piece, n);
        std::fclose(f);
        return true;
    }
    if (!LoadSave_BundleFileExists(name)) return false;
    int size = 0;
    void* bytes = LoadSave_ReadBundleFile(name, &size);
    if (!bytes) return false;
    d.Feed(bytes, static_cast<size_t>(size));
    // The digest has already taken in the bytes, so the block can be released before Text is
    // called.
    MemoryManager::Free(bytes);
    return true;
}

// The save area's copy when there is one, read in pieces; else the game's own, read whole.
template <typename Digest> void DigestFile(VMValue& result, int argc, VMValue* args) {
    const char* name = StringArg(argc, args);
    Digest d;
    ReturnText(result, name && DigestFileBytes(name, d) ? d.Text() : std::string());
}

} // namespace

QV_BUILTIN(F_Base64Encode) {
    const char* text = StringArg(argc, args);
    if (!text) return ReturnText(result, "");
    // Every 3 bytes, or part of 3, become 4 characters, plus a terminator: 5 bytes give 4 * 2 + 1
    // = 9.
    size_t length = std::strlen(text), size = 4 * ((length + 2) / 3) + 1;
    char* out = TryResultBlock(size, "base64_encode");
    if (!out) return ReturnText(result, "");
    // Zeroing the whole block guarantees that the text ends in a zero byte.
    std::memset(out, 0, size);
    Base64_Encode(text, static_cast<int>(length), out);
    // The block is handed to the result and must not be freed here.
    ReturnBlock(result, out);
}

// Decoding stops at "=" or at the first character outside the alphabet; the answer ends at the first
// zero byte decoded.
QV_BUILTIN(F_Base64Decode) {
    const char* text = StringArg(argc, args);
    if (!text) return ReturnText(result, "");
    // Four characters hold three bytes, so 8 characters decode to 6 and get a block of 10. The 4
    // spare bytes cover the division rounding down and leave room for a final zero.
    size_t length = std::strlen(text), size = length * 3 / 4 + 4;
    char* out = TryResultBlock(size, "base64_decode");
    if (!out) return ReturnText(result, "");
    std::memset(out, 0, size);
    // The number passed is the size of the output block, not the length of the text.
    Base64_Decode(text, static_cast<int>(size), reinterpret_cast<unsigned char*>(out), true);
    ReturnBlock(result, out);
}

QV_BUILTIN(F_Md5StringUtf8) { DigestUtf8<Md5>(result, argc, args); }
QV_BUILTIN(F_Md5StringUnicode) { DigestUnicode<Md5>(result, argc, args); }
QV_BUILTIN(F_Md5File) { DigestFile<Md5>(result, argc, args); }
QV_BUILTIN(F_Sha1StringUtf8) { DigestUtf8<Sha1>(result, argc, args); }
QV_BUILTIN(F_Sha1StringUnicode) { DigestUnicode<Sha1>(result, argc, args); }
QV_BUILTIN(F_Sha1File) { DigestFile<Sha1>(result, argc, args); }
