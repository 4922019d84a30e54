/*
 * Debug blocks are cut out of raw bytes and an entry in them is turned into a line number or a
 * line of text. A reader first builds a block, then finds the entry for a bytecode offset, and
 * passes that entry with the source text to the two line functions. Both accept a null entry, so a
 * failed lookup can be passed straight on.
 */
#include "script/line_info.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int kLineTextMax = 255;
char g_lineText[kLineTextMax + 1];
constexpr char kMarker[] = "#line ";
constexpr size_t kMarkerLength = sizeof kMarker - 1;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
} // namespace

VMBuffer* DebugInfo_MakeBlock(uint8_t* p, size_t available, size_t* used) {
    size_t bytes = 0;
    if (available >= 4) {
        uint64_t words = ReadU32(p);
        bytes = static_cast<size_t>(words * 4);
        // A count larger than the data is cut to whole words: with 15 bytes available and a count
        // of 10, 40 exceeds 11, so 8 bytes are kept.
        if (bytes > available - 4) bytes = (available - 4) & ~size_t(3);
    }
    if (used) *used = available >= 4 ? 4 + bytes : available;
    auto* block = new VMBuffer(available >= 4 ? p + 4 : nullptr, static_cast<int>(bytes));
    return block;
}

const DebugEntry* VM_FindDebugEntry(const VMBuffer* block, int offset) {
    if (!block || !block->data) return nullptr;
    const DebugEntry* entries = reinterpret_cast<const DebugEntry*>(block->data);
    int count = block->size / 8;
    const DebugEntry* found = nullptr;
    for (int i = 0; i < count; ++i) {
        // Ascending order lets the scan stop here. The 64-bit comparison keeps offsets of 2^31 and
        // above from turning negative.
        if (static_cast<int64_t>(entries[i].Offset()) > offset) break;
        found = &entries[i];
    }
    return found;
}

int VM_SourceLine(const DebugEntry* entry, const char* source, char** name) {
    if (name) *name = nullptr;
    if (!entry || !source) return -1;
    int64_t length = static_cast<int64_t>(std::strlen(source));
    int64_t p = entry->Position();
    if (p > length) p = length - 1;
    if (p < 0) return -1;

    const unsigned char* text = reinterpret_cast<const unsigned char*>(source);
    int newlines = 0;
    const unsigned char* marker = nullptr;
    // The first character of the text is never looked at: a marker must follow a newline.
    while (p > 0) {
        if (text[p] == '\n') {
            if (std::strncmp(source + p + 1, kMarker, kMarkerLength) == 0) {
                marker = text + p + 1 + kMarkerLength;
                break;
            }
            ++newlines;
        }
        // Steps back one whole UTF-8 character, skipping its continuation bytes.
        do --p;
        while (p > 0 && IsContinuation(text[p]));
    }
    if (!marker) return newlines + 1;

    const unsigned char* end = marker;
    while (*end && !std::isspace(*end)) ++end;
    if (name) {
        size_t n = static_cast<size_t>(end - marker);
        *name = static_cast<char*>(std::malloc(n + 1));
        std::memcpy(*name, marker, n);
        (*name)[n] = 0;
    }
    // The count includes the newline that ends the marker line, hence the minus one: right below
    // "#line foo 10" newlines is 1, giving 10 + 1 - 1 = 10.
    return std::atoi(reinterpret_cast<const char*>(end)) + newlines - 1;
}

const char* VM_SourceLineText(const DebugEntry* entry, const char* source) {
    if (!entry || !source) return "<unknown source line>";
    const unsigned char* text = reinterpret_cast<const unsigned char*>(source);
    int64_t chars = 0;
    for (const unsigned char* q = text; *q; ++q)
        if (!IsContinuation(*q)) ++chars;
    int64_t want = entry->Position();
    // An empty source gives -1 here, so the loop below does not run and the answer is an empty
    // line.
    if (want > chars - 1) want = chars - 1;

    // Decode `want` characters; the line starts after the last newline among them.
    const unsigned char* q = text;
    const unsigned char* lineStart = text;
    for (int64_t i = 0; i < want && *q; ++i) {
        bool newline = *q == '\n';
        do ++q;
        while (*q && IsContinuation(*q));
        if (newline) lineStart = q;
    }
    int n = 0;
    while (n < kLineTextMax && lineStart[n] && lineStart[n] != '\r' && lineStart[n] != '\n') {
        g_lineText[n] = static_cast<char>(lineStart[n]);
        ++n;
    }
    g_lineText[n] = 0;
    return g_lineText;
}
