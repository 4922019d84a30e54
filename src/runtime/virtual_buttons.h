// The table of on-screen virtual buttons (128 records) and its part of a saved game.
#pragma once

#include <cstdint>

class IBuffer;

constexpr int kVirtualButtonCount = 128;
constexpr int32_t kSaveRecordTag = 851;

struct VirtualButton {
    int16_t flags = 0; // bit 0 in use, bit 1 visible
    int16_t index = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t width = 0, height = 0;
    int32_t u = 0, v = 0;
    int32_t key = 0;
    int32_t button = 0;
};

VirtualButton* VirtualButton_Table();
void VirtualButton_RemoveAll();

void IO_SaveVirtualButtons(IBuffer* buffer);
// Reads the block into `out` (kVirtualButtonCount records; the rest cleared) without touching the
// table; false on a wrong tag, a count over the table's size or bytes that run out.
bool IO_ParseVirtualButtons(IBuffer* buffer, VirtualButton* out);
void IO_SetVirtualButtons(const VirtualButton* records);
