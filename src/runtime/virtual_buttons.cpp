#include "runtime/virtual_buttons.h"

#include "foundation/buffer.h"

namespace {

VirtualButton g_buttons[kVirtualButtonCount];

void Put(IBuffer* b, int type, double v) { b->Write(type, MakeReal(v)); }

bool Get(IBuffer* b, int type, int32_t* out) {
    if (b->m_UsedSize - b->m_Position < Buffer_SizeOf(type)) return false;
    VMValue v = MakeUndefined();
    b->Read(type, v);
    *out = static_cast<int32_t>(ValueAsReal(v));
    FreeValue(&v);
    return true;
}

} // namespace

VirtualButton* VirtualButton_Table() { return g_buttons; }

void VirtualButton_RemoveAll() {
    for (VirtualButton& b : g_buttons) b.flags = 0;
}

void IO_SaveVirtualButtons(IBuffer* buffer) {
    Put(buffer, eBuffer_S32, kSaveRecordTag);
    Put(buffer, eBuffer_S32, kVirtualButtonCount);
    for (const VirtualButton& b : g_buttons) {
        Put(buffer, eBuffer_S16, b.flags);
        Put(buffer, eBuffer_S16, b.index);
        for (int32_t v : {b.left, b.top, b.right, b.bottom, b.width, b.height, b.u, b.v, b.key, b.button})
            Put(buffer, eBuffer_S32, v);
    }
}

bool IO_ParseVirtualButtons(IBuffer* buffer, VirtualButton* out) {
    int32_t tag, count;
    if (!Get(buffer, eBuffer_S32, &tag) || tag != kSaveRecordTag) return false;
    if (!Get(buffer, eBuffer_S32, &count) || count < 0 || count > kVirtualButtonCount) return false;
    for (int i = 0; i < kVirtualButtonCount; ++i) out[i] = VirtualButton{};
    for (int i = 0; i < count; ++i) {
        VirtualButton& b = out[i];
        int32_t flags, index;
        if (!Get(buffer, eBuffer_S16, &flags) || !Get(buffer, eBuffer_S16, &index)) return false;
        b.flags = static_cast<int16_t>(flags);
        b.index = static_cast<int16_t>(index);
        for (int32_t* v : {&b.left, &b.top, &b.right, &b.bottom, &b.width, &b.height, &b.u, &b.v, &b.key,
                           &b.button})
            if (!Get(buffer, eBuffer_S32, v)) return false;
    }
    return true;
}

void IO_SetVirtualButtons(const VirtualButton* records) {
    for (int i = 0; i < kVirtualButtonCount; ++i) g_buttons[i] = records[i];
}
