// The string members of the mathematics family. Positions count characters from 1 (bytes for the
// byte members) and are rounded to the nearest integer, halves to even.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <langinfo.h>
#include <locale.h>
#include <string>
#include <wctype.h>

#include "bindings/builtin_args.h"
#include "bindings/math_routines.h"
#include "bindings/utf8.h"
#include "foundation/common.h"
#include "foundation/console.h"
#include "foundation/memory.h"
#include "script/ascii_text.h"
#include "script/builtins.h"
#include "script/error.h"

namespace {

// Widest field and most decimals string_format builds: far beyond any game's need, small enough that
// a stray argument cannot ask for gigabytes.
constexpr int kFormatFieldLimit = 1 << 16;

bool IsEmpty(const char* text) { return !text || !*text; }

int ByteLength(const char* text) { return text ? static_cast<int>(std::strlen(text)) : 0; }

// A new block of the n plain ASCII bytes at text and a terminator, marked as a plain ASCII text.
char* AsciiBlock(const char* text, size_t n) {
    auto* block = static_cast<char*>(QV_ALLOC(n + 1, false));
    if (n) std::memcpy(block, text, n);
    block[n] = 0;
    MemoryManager::SetMark(block);
    return block;
}

// The character at 0-based index k of the text, or null when the text is shorter.
const char* CharAt(const char* text, int64_t k) {
    if (!text || k < 0) return nullptr;
    const char* p = text;
    for (int64_t i = 0; i < k && *p; ++i) {
        const char* q = Utf8SkipAscii(p, k - i); // plain ASCII, a block at a time
        i += q - p;
        p = q;
        if (i >= k || !*p) break;
        p += static_cast<unsigned char>(*p) < 0x80 ? 1 : Utf8CharBytes(p);
    }
    return *p ? p : nullptr;
}

// The locale of the case mappings beyond ASCII, made once: the C library's UTF-8 locale, which maps as
// Unicode does by default and knows every letter; the player's own only where that is missing and the
// player's is UTF-8 ("C" and "POSIX", as launchers and services often start programs, know only the
// ASCII letters). The ASCII letters map the same in every locale: never by the locale, whose Turkish
// form makes "I" lower into a dotless i. Only the mappings use it: the program's own locale stays "C"
// for every other conversion.
std::atomic<locale_t> g_caseLocale{static_cast<locale_t>(0)};

locale_t MakeCaseLocale() {
    if (locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) return utf8;
    locale_t own = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (own && std::strcmp(nl_langinfo_l(CODESET, own), "UTF-8") == 0) return own;
    if (own) freelocale(own);
    return newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
}

locale_t CaseLocale() {
    locale_t locale = g_caseLocale.load(std::memory_order_acquire);
    if (locale) return locale;
    locale_t made = MakeCaseLocale();
    if (g_caseLocale.compare_exchange_strong(locale, made, std::memory_order_acq_rel)) return made;
    if (made) freelocale(made); // another thread made it first
    return locale;
}

std::string MapCase(const char* text, bool toUpper) {
    std::string out;
    if (!text) return out;
    locale_t locale = CaseLocale();
    for (const char* p = text; *p;) {
        const char* from = p;
        wint_t c = Utf8DecodeChar(&p);
        wint_t w = c;
        if (c < 0x80) {
            if (toUpper && c >= 'a' && c <= 'z')
                w = c - 'a' + 'A';
            else if (!toUpper && c >= 'A' && c <= 'Z')
                w = c - 'A' + 'a';
        } else if (locale) {
            if (toUpper && iswlower_l(c, locale))
                w = towupper_l(c, locale);
            else if (!toUpper && iswupper_l(c, locale))
                w = towlower_l(c, locale);
        }
        // A character that keeps its case keeps its bytes, a malformed one among them.
        if (w == c) {
            out.append(from, static_cast<size_t>(p - from));
            continue;
        }
        char bytes[kUtf8Longest];
        char* q = bytes;
        Utf8EncodeChar(&q, static_cast<uint32_t>(w));
        out.append(bytes, static_cast<size_t>(q - bytes));
    }
    return out;
}

template <typename Keep> std::string Filter(const char* text, Keep keep) {
    std::string out;
    if (!text) return out;
    // Bytes of multi-byte characters are all 0x80 and above: filtering bytes keeps whole characters.
    for (const char* p = text; *p; ++p)
        if (keep(static_cast<unsigned char>(*p))) out += *p;
    return out;
}

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

} // namespace

char* TryResultBlock(size_t bytes, const char* builtin) {
    auto* block = static_cast<char*>(QV_TRY_ALLOC(bytes, false));
    if (!block) g_MainConsole->Output("%s: out of memory for %zu bytes\n", builtin, bytes);
    return block;
}

// ---- conversions ----------------------------------------------------------------------------------

QV_BUILTIN(F_Real) {
    if (argc < 1) return;
    if (args[0].kind == VALUE_REAL) {
        ReturnReal(result, args[0].val);
        return;
    }
    std::string holder;
    const char* text = ArgText(argc, args, 0, &holder);
    if (!text) return;
    char* ascii = Utf8StripNonAscii(text);
    char* trimmed = nullptr;
    Trim(&trimmed, ascii);
    MemoryManager::Free(ascii);
    if (trimmed && *trimmed) ReturnReal(result, std::strtod(trimmed, nullptr));
    MemoryManager::Free(trimmed);
}

QV_BUILTIN(F_String) {
    if (argc < 1) {
        ReturnText(result, "");
        return;
    }
    ReturnBlock(result, ValueToNewString(&args[0]));
}

QV_BUILTIN(F_StringFormat) {
    if (argc >= 1 && args[0].kind == VALUE_STRING) {
        ReturnText(result, args[0].str);
        return;
    }
    VMValue given[3] = {MakeReal(0), MakeReal(0), MakeReal(0)};
    for (int i = 0; i < 3 && i < argc; ++i) given[i] = args[i];
    double value = Code_GetArgReal(given, 0);
    int64_t total = Code_GetArgInt32(given, 1);
    int64_t decimals = Code_GetArgInt32(given, 2);
    // A negative width pads on the right, as the C format does; decimals below 0 mean none.
    int precision = static_cast<int>(std::clamp<int64_t>(decimals, 0, kFormatFieldLimit));
    int width =
        static_cast<int>(std::clamp<int64_t>(total + decimals, -kFormatFieldLimit, kFormatFieldLimit));
    int n = std::snprintf(nullptr, 0, "%*.*f", width, precision, value);
    if (n < 0) {
        ReturnText(result, "");
        return;
    }
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%*.*f", width, precision, value);
    out.resize(static_cast<size_t>(n));
    ReturnText(result, out);
}

QV_BUILTIN(F_Chr) {
    int32_t n = ArgTrunc(argc, args, 0);
    char bytes[kUtf8Longest + 1] = {};
    if (n <= 127) {
        bytes[0] = static_cast<char>(n & 0x7F);
    } else {
        // A number that names no character (a surrogate, beyond U+10FFFF) gives U+FFFD.
        char* p = bytes;
        Utf8EncodeChar(&p, static_cast<uint32_t>(n));
        *p = 0;
    }
    ReturnText(result, bytes);
}

QV_BUILTIN(F_AnsiChar) {
    // The raw byte, not encoded: 128 to 255 stand alone.
    char bytes[2] = {static_cast<char>(ArgRound(argc, args, 0) & 0xFF), 0};
    ReturnText(result, bytes);
}

QV_BUILTIN(F_Ord) {
    std::string holder;
    const char* text = ArgText(argc, args, 0, &holder);
    if (IsEmpty(text)) return;
    ReturnReal(result, Utf8DecodeChar(&text));
}

// ---- measuring and searching ----------------------------------------------------------------------

bool StringLengthNumber(int argc, const VMValue* args, double* out) {
    if (argc < 1 || VMValue_Kind(args[0]) != VALUE_STRING) return false;
    int length = String_KnownAsciiLength(args[0].str);
    if (length < 0) {
        length = Utf8Length(args[0].str);
        // Measured once: a plain ASCII text answers at once from now on, here and in its copies.
        String_NoteAscii(args[0].str, static_cast<size_t>(length));
    }
    *out = length;
    return true;
}

QV_BUILTIN(F_StringLength) {
    double length;
    if (StringLengthNumber(argc, args, &length)) {
        ReturnReal(result, length);
        return;
    }
    std::string holder;
    ReturnReal(result, Utf8Length(ArgText(argc, args, 0, &holder)));
}

QV_BUILTIN(F_StringByteLength) {
    std::string holder;
    ReturnReal(result, ByteLength(ArgText(argc, args, 0, &holder)));
}

QV_BUILTIN(F_StringPos) {
    std::string h0, h1;
    const char* needle = ArgText(argc, args, 0, &h0);
    const char* text = ArgText(argc, args, 1, &h1);
    ReturnReal(result, Utf8Find(needle, text) + 1);
}

QV_BUILTIN(F_StringCount) {
    std::string h0, h1;
    const char* needle = ArgText(argc, args, 0, &h0);
    const char* text = ArgText(argc, args, 1, &h1);
    if (IsEmpty(needle) || IsEmpty(text)) return;
    // Overlapping matches count: each search starts one byte after the previous match began.
    int count = 0;
    for (const char* p = std::strstr(text, needle); p; p = std::strstr(p + 1, needle)) ++count;
    ReturnReal(result, count);
}

// ---- extracting -----------------------------------------------------------------------------------

QV_BUILTIN(F_StringCopy) {
    if (argc != 3 || args[0].kind != VALUE_STRING || args[1].kind != VALUE_REAL ||
        args[2].kind != VALUE_REAL) {
        ReturnText(result, "");
        return;
    }
    const char* text = args[0].str;
    int32_t index = RoundToInt(args[1].val);
    int32_t count = RoundToInt(args[2].val);
    int known = String_KnownAsciiLength(text);
    int64_t length = known >= 0 ? known : Utf8Length(text);
    int64_t start = std::max<int64_t>(index, 1) - 1;
    int64_t n = std::max<int32_t>(count, 0);
    if (start + n > length) n = length - start;
    if (n < 0) {
        std::string message = "string_copy(";
        message += text ? text : "";
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, ", %d, %d): Index is out of bounds", index, count);
        message += numbers;
        ReportRuntimeError(message.c_str(), false);
        ReturnText(result, "");
        return;
    }
    // Characters are bytes in a plain ASCII text, and the piece is one too.
    if (known >= 0) {
        ReturnBlock(result, AsciiBlock(text + start, static_cast<size_t>(n)));
        return;
    }
    ReturnBlock(result, Utf8Substring(text, static_cast<int>(start), static_cast<int>(n)));
}

// StringCharAtText's walk through a text not known to be plain ASCII, kept out of its common case.
__attribute__((noinline)) const char* CharAtWalked(const char* text, int64_t k, char* scratch) {
    const char* p = CharAt(text, k);
    if (p) std::memcpy(scratch, p, static_cast<size_t>(Utf8CharBytes(p))); // at most four bytes
    return scratch;
}

const char* StringCharAtText(int argc, const VMValue* args, char* scratch) {
    if (argc != 2 || args[0].kind != VALUE_STRING || args[1].kind != VALUE_REAL) return "";
    int64_t k = std::max<int64_t>(static_cast<int64_t>(RoundToInt(args[1].val)) - 1, 0);
    std::memset(scratch, 0, kUtf8Longest + 1);
    if (int length = String_KnownAsciiLength(args[0].str); length >= 0) {
        if (k < length) scratch[0] = args[0].str[k];
        return scratch;
    }
    return CharAtWalked(args[0].str, k, scratch);
}

QV_BUILTIN(F_StringCharAt) {
    char one[8];
    ReturnText(result, StringCharAtText(argc, args, one));
}

QV_BUILTIN(F_StringOrdAt) {
    ReturnReal(result, -1);
    if (argc != 2 || args[0].kind != VALUE_STRING || args[1].kind != VALUE_REAL) return;
    int64_t k = std::max<int64_t>(static_cast<int64_t>(RoundToInt(args[1].val)) - 1, 0);
    if (int length = String_KnownAsciiLength(args[0].str); length >= 0) {
        if (k < length) ReturnReal(result, static_cast<unsigned char>(args[0].str[k]));
        return;
    }
    if (const char* p = CharAt(args[0].str, k)) ReturnReal(result, Utf8DecodeChar(&p));
}

QV_BUILTIN(F_StringByteAt) {
    if (argc != 2 || args[0].kind != VALUE_STRING || args[1].kind != VALUE_REAL) return;
    const char* text = args[0].str;
    int length = ByteLength(text);
    if (length == 0) return;
    int64_t b = std::clamp<int64_t>(static_cast<int64_t>(RoundToInt(args[1].val)) - 1, 0, length - 1);
    ReturnReal(result, static_cast<signed char>(text[b]));
}

// ---- building -------------------------------------------------------------------------------------

QV_BUILTIN(F_StringSetByteAt) {
    std::string holder;
    const char* text = ArgText(argc, args, 0, &holder);
    ReturnText(result, text);
    if (argc != 3 || args[0].kind != VALUE_STRING || args[1].kind != VALUE_REAL || args[2].kind != VALUE_REAL)
        return;
    int64_t p = static_cast<int64_t>(RoundToInt(args[1].val)) - 1;
    if (p < 0 || p >= ByteLength(result.str)) {
        ReportRuntimeError("string_set_byte_at : index beyond end of string", false);
        return;
    }
    result.str[p] = static_cast<char>(Value_TruncInt32(args[2].val) & 0xFF);
}

QV_BUILTIN(F_StringDelete) {
    std::string holder;
    ReturnText(result, ArgText(argc, args, 0, &holder));
    Utf8DeleteRange(result.str, ArgRound(argc, args, 1), ArgRound(argc, args, 2));
}

QV_BUILTIN(F_StringInsert) {
    std::string h0, h1;
    const char* sub = ArgText(argc, args, 0, &h0);
    const char* text = ArgText(argc, args, 1, &h1);
    if (!sub || !text) {
        ReturnText(result, "");
        return;
    }
    int64_t length = Utf8Length(text);
    int64_t k = std::clamp<int64_t>(static_cast<int64_t>(ArgRound(argc, args, 2)) - 1, 0, length);
    int at = Utf8ByteOffset(text, static_cast<int>(k));
    size_t head = static_cast<size_t>(at), middle = std::strlen(sub), tail = std::strlen(text + at);
    // Written straight into the result's block, which the sizes of a game's texts may not fit.
    char* block = TryResultBlock(head + middle + tail + 1, "string_insert");
    if (!block) return ReturnText(result, "");
    std::memcpy(block, text, head);
    std::memcpy(block + head, sub, middle);
    std::memcpy(block + head + middle, text + at, tail + 1);
    ReturnBlock(result, block);
}

void String_ForgetCaseLocale() {
    if (locale_t locale = g_caseLocale.exchange(static_cast<locale_t>(0))) freelocale(locale);
}

QV_BUILTIN(F_StringLower) {
    ReturnText(result, ArgKindIs(argc, args, 0, VALUE_STRING) ? MapCase(args[0].str, false) : std::string());
}

QV_BUILTIN(F_StringUpper) {
    ReturnText(result, ArgKindIs(argc, args, 0, VALUE_STRING) ? MapCase(args[0].str, true) : std::string());
}

QV_BUILTIN(F_StringRepeat) {
    std::string holder;
    const char* text = ArgText(argc, args, 0, &holder);
    int32_t count = ArgRound(argc, args, 1);
    if (IsEmpty(text) || count <= 0) return ReturnText(result, "");
    int known = VMValue_Kind(args[0]) == VALUE_STRING ? String_KnownAsciiLength(text) : -1;
    size_t length = known >= 0 ? static_cast<size_t>(known) : std::strlen(text);
    // Texts are measured in 32-bit counts everywhere else.
    size_t total = length * static_cast<size_t>(count);
    if (total > static_cast<size_t>(INT32_MAX)) {
        ReportRuntimeError("string_repeat : result too long", false);
        return ReturnText(result, "");
    }
    // Written straight into the result's block, which the size a game asks for may not fit.
    auto* block = static_cast<char*>(QV_TRY_ALLOC(total + 1, false));
    if (!block) {
        ReportRuntimeError("string_repeat : out of memory", false);
        return ReturnText(result, "");
    }
    for (size_t at = 0; at < total; at += length) std::memcpy(block + at, text, length);
    block[total] = 0;
    // Copies of a plain ASCII text make one: marked as such.
    if (known >= 0) MemoryManager::SetMark(block);
    ReturnBlock(result, block);
}

QV_BUILTIN(F_StringLetters) {
    std::string holder;
    if (argc < 1 || args[0].kind == VALUE_REAL) {
        ReturnText(result, "");
        return;
    }
    ReturnText(result, Filter(ArgText(argc, args, 0, &holder), IsLetter));
}

QV_BUILTIN(F_StringDigits) {
    if (argc != 1 || args[0].kind != VALUE_STRING) {
        ReturnText(result, "");
        return;
    }
    ReturnText(result, Filter(args[0].str, IsDigit));
}

QV_BUILTIN(F_StringLettersDigits) {
    std::string holder;
    if (argc < 1 || args[0].kind == VALUE_REAL) {
        ReturnText(result, "");
        return;
    }
    ReturnText(result, Filter(ArgText(argc, args, 0, &holder),
                              [](unsigned char c) { return IsLetter(c) || IsDigit(c); }));
}

QV_BUILTIN(F_StringReplace) {
    std::string h0, h1, h2;
    ReturnBlock(result, StringReplace(ArgText(argc, args, 0, &h0), ArgText(argc, args, 1, &h1),
                                      ArgText(argc, args, 2, &h2), false));
}

QV_BUILTIN(F_StringReplaceAll) {
    std::string h0, h1, h2;
    ReturnBlock(result, StringReplace(ArgText(argc, args, 0, &h0), ArgText(argc, args, 1, &h1),
                                      ArgText(argc, args, 2, &h2), true));
}
