/*
 * Saves the game side of the input to a file step by step and puts it back on playback. Encoding,
 * writing and reading all walk one list of fields, so the order and widths on disk are set in a
 * single place. InputRecord_Open picks one of two modes, and each step hook returns at once when
 * its own mode is off. Both hooks work on g_Input directly and share the one file handle.
 */
#include "runtime/input_record.h"

#include <cstdio>
#include <cstring>

#include "runtime/input.h"

namespace {

FILE* g_file = nullptr;
bool g_playing = false;
bool g_recording = false;

// One field of the record: its bytes in the state and how wide each element is (1, 2 or 4).
struct Field {
    void* data;
    size_t bytes;
    size_t unit;
};

// The 17 fields in file order.
template <typename Fn> void ForEachField(InputState& s, Fn fn) {
    // The sizes add up to 3,034 bytes, kInputRecordSize. IO_WriteRecordStep's buffer has exactly
    // that room, so a field added here must raise the constant too.
    const Field fields[] = {
        {&s.lastChar, 2, 2},
        {s.keyboardString, sizeof s.keyboardString, 2},
        {&s.lastKey, 4, 4},
        {&s.currentKey, 4, 4},
        {s.keyDown, 256, 1},
        {s.keyReleased, 256, 1},
        {s.keyPressed, 256, 1},
        {s.lastButton, sizeof s.lastButton, 4},
        {s.currentButton, sizeof s.currentButton, 4},
        {s.buttonDown, sizeof s.buttonDown, 1},
        {s.buttonReleased, sizeof s.buttonReleased, 1},
        {s.buttonPressed, sizeof s.buttonPressed, 1},
        {s.wheelUp, sizeof s.wheelUp, 1},
        {s.wheelDown, sizeof s.wheelDown, 1},
        {&s.cursorX, 8, 4}, // cursorX then cursorY
        {&s.mouseX, 4, 4},
        {&s.mouseY, 4, 4},
    };
    for (const Field& f : fields) fn(f);
}

// Little-endian bytes of a field, whatever the host's order.
void ToLittle(const Field& f, uint8_t* out) {
    const uint8_t* in = static_cast<const uint8_t*>(f.data);
    for (size_t i = 0; i < f.bytes; i += f.unit) {
        uint32_t v = in[i];
        if (f.unit == 2) {
            uint16_t u;
            std::memcpy(&u, in + i, 2);
            v = u;
        } else if (f.unit == 4) {
            std::memcpy(&v, in + i, 4);
        }
        // The lowest byte goes first: the 16-bit value 0x1234 is written as 34 12.
        for (size_t b = 0; b < f.unit; ++b) out[i + b] = static_cast<uint8_t>(v >> (8 * b));
    }
}

void FromLittle(const uint8_t* in, const Field& f) {
    uint8_t* out = static_cast<uint8_t*>(f.data);
    for (size_t i = 0; i < f.bytes; i += f.unit) {
        uint32_t v = 0;
        for (size_t b = 0; b < f.unit; ++b) v |= static_cast<uint32_t>(in[i + b]) << (8 * b);
        if (f.unit == 2) {
            uint16_t u = static_cast<uint16_t>(v);
            std::memcpy(out + i, &u, 2);
        } else if (f.unit == 4) {
            std::memcpy(out + i, &v, 4);
        } else {
            out[i] = static_cast<uint8_t>(v);
        }
    }
}

} // namespace

void InputRecord_Open(const char* file, bool playback) {
    InputRecord_Close();
    if (!file) return;
    // The mode is set before the file is opened, so playback of a file that will not open still
    // reports a replaced step.
    g_playing = playback;
    g_recording = !playback;
    g_file = std::fopen(file, playback ? "rb" : "w+b");
    if (g_file) std::setvbuf(g_file, nullptr, _IONBF, 0);
}

void InputRecord_Close() {
    if (g_file) std::fclose(g_file);
    g_file = nullptr;
    g_playing = g_recording = false;
}

bool InputRecord_Playing() { return g_playing; }
bool InputRecord_Recording() { return g_recording; }

void InputRecord_Encode(const InputState& state, uint8_t* out) {
    size_t at = 0;
    ForEachField(const_cast<InputState&>(state), [&](const Field& f) {
        ToLittle(f, out + at);
        at += f.bytes;
    });
}

bool IO_ReadPlaybackStep() {
    if (!g_playing) return false;
    // feof turns true only after a read has come up short, so the step right after the last full
    // record still enters the loop below and fills no field.
    if (!g_file || std::feof(g_file)) return true;
    // Sized for the widest field, the keyboard string with its 2,050 bytes.
    uint8_t buffer[sizeof(g_Input.keyboardString)];
    bool more = true;
    // A field the file cannot fill whole keeps its value.
    ForEachField(g_Input, [&](const Field& f) {
        if (more && std::fread(buffer, 1, f.bytes, g_file) == f.bytes) FromLittle(buffer, f);
        else more = false;
    });
    // The record holds one unit of the last character: a pair typed live is not the recorded one.
    g_Input.lastCharLead = 0;
    return true;
}

void IO_WriteRecordStep() {
    if (!g_recording || !g_file) return;
    uint8_t record[kInputRecordSize];
    InputRecord_Encode(g_Input, record);
    std::fwrite(record, 1, sizeof record, g_file);
    std::fflush(g_file);
}
