/*
 * Keeps the vertex formats that scripts build, hands out their ids and turns them into device
 * declarations. A format grows by VertexFormat_AddElement; VertexFormat_Finish then gives it an id
 * and moves it into g_formats, where an id is looked up by position.
 * VertexFormat_ReleaseDeclarations drops the declarations but keeps formats and ids, so
 * VertexFormat_SetDeclaration can make one again for the next device.
 */
#include "render/vertex_format.h"

#include "platform/gfx_declaration.h"
#include "render/d3d_device.h"

#include <memory>

VertexFormat* VertexFormat_Building = nullptr;
uint32_t VertexFormat_NextBit = 0;

namespace {

// Never destroyed, so that what formats hold stays reachable when the process ends on a fatal error.
std::vector<std::unique_ptr<VertexFormat>>& g_formats = *new std::vector<std::unique_ptr<VertexFormat>>;

// Usage codes 1-14 as declaration usages; 5 and 6 are both blend weights, 7 and 8 both tangents.
constexpr uint8_t kDeclUsage[15] = {0,
                                    gfx::kUsagePosition,
                                    gfx::kUsageColor,
                                    gfx::kUsageNormal,
                                    gfx::kUsageTexcoord,
                                    gfx::kUsageBlendWeight,
                                    gfx::kUsageBlendWeight,
                                    gfx::kUsageTangent,
                                    gfx::kUsageTangent,
                                    gfx::kUsageBinormal,
                                    gfx::kUsageTessFactor,
                                    gfx::kUsagePositionT,
                                    gfx::kUsageFog,
                                    gfx::kUsageDepth,
                                    gfx::kUsageSample};
// Must stay in step with kSizes in VertexFormat_ElementSize: offsets are summed from those sizes,
// and the device reads at them with these types.
constexpr uint8_t kDeclType[7] = {gfx::kDeclUnused, gfx::kDeclFloat1, gfx::kDeclFloat2, gfx::kDeclFloat3,
                                  gfx::kDeclFloat4, gfx::kDeclColor,  gfx::kDeclUbyte4};

// Usage indices count earlier elements of the same usage code, not of the same declaration usage.
void MakeDeclaration(VertexFormat* f) {
    gfx::Device* device = GR_D3D_Device();
    if (!device || f->declaration) return;
    std::vector<gfx::VertexElement> list;
    for (size_t i = 0; i < f->elements.size(); i++) {
        const VertexElement& e = f->elements[i];
        uint8_t index = 0;
        // Usage codes 4, 2, 4 get the indices 0, 0, 1, which tells the two texture coordinates
        // apart.
        for (size_t j = 0; j < i; j++)
            if (f->elements[j].usage == e.usage) index++;
        gfx::VertexElement d;
        d.offset = static_cast<uint16_t>(e.offset);
        d.type = e.type < 7 ? kDeclType[e.type] : uint8_t(gfx::kDeclUnused);
        d.usage = e.usage < 15 ? kDeclUsage[e.usage] : 0;
        d.usageIndex = index;
        list.push_back(d);
    }
    // No count is passed to CreateVertexDeclaration, so this closing element ends the list.
    gfx::VertexElement end;
    end.stream = gfx::kDeclEndStream;
    end.type = gfx::kDeclUnused;
    list.push_back(end);
    gfx::DeclarationDevice* declarations = gfx::Declarations(device);
    // After a failure the pointer is null, so the next VertexFormat_SetDeclaration tries again.
    if (!declarations || declarations->CreateVertexDeclaration(list.data(), &f->declaration) != gfx::kOk)
        f->declaration = nullptr;
}

} // namespace

int VertexFormat_ElementSize(uint32_t type) {
    static constexpr int kSizes[7] = {0, 4, 8, 12, 16, 4, 4};
    return type < 7 ? kSizes[type] : 0;
}

VertexFormat* VertexFormat_Get(int64_t id) {
    if (id < kVertexFormatIdBase) return nullptr;
    // Taking out the base bit leaves the position: 0x1000002 gives 2. Higher bits stay in and fail
    // the bounds test.
    int64_t position = id & ~int64_t(kVertexFormatIdBase);
    return position < static_cast<int64_t>(g_formats.size()) ? g_formats[size_t(position)].get() : nullptr;
}

// The stride so far is the new element's offset: types 3, 5, 2 land at 0, 12 and 16 and leave a
// stride of 24. An unknown type adds no bytes, so the next element gets the same offset.
void VertexFormat_AddElement(VertexFormat* format, uint32_t type, uint32_t usage, uint32_t bit) {
    format->elements.push_back({static_cast<uint32_t>(format->stride), type, usage, bit});
    format->elementCount++;
    format->elementMask |= bit;
    format->stride += VertexFormat_ElementSize(type);
}

int VertexFormat_Finish(VertexFormat* format) {
    // The id comes from the size before the format goes in. From then on g_formats owns the
    // format, so it must come from new and must not stay in VertexFormat_Building, which
    // VertexFormat_FreeAll deletes too.
    format->id = kVertexFormatIdBase + static_cast<int32_t>(g_formats.size());
    g_formats.emplace_back(format);
    MakeDeclaration(format);
    return format->id;
}

int VertexFormat_Count() { return static_cast<int>(g_formats.size()); }

void VertexFormat_FreeAll() {
    // Has to come before the clear: deleting a VertexFormat does not release its declaration.
    VertexFormat_ReleaseDeclarations();
    g_formats.clear();
    delete VertexFormat_Building;
    VertexFormat_Building = nullptr;
    VertexFormat_NextBit = 0;
}

int VertexFormat_Stride(uint32_t id) {
    VertexFormat* f = VertexFormat_Get(id);
    return f ? f->stride : 0;
}

void VertexFormat_SetDeclaration(uint32_t id) {
    VertexFormat* f = VertexFormat_Get(id);
    gfx::Device* device = GR_D3D_Device();
    if (!f || !device) return;
    MakeDeclaration(f);
    if (gfx::DeclarationDevice* declarations = gfx::Declarations(device))
        declarations->SetVertexDeclaration(f->declaration);
}

void VertexFormat_ReleaseDeclarations() {
    // The device must not keep drawing with a declaration about to go.
    if (GR_D3D_Device()) GR_D3D_Device()->SetFVF(0);
    for (auto& f : g_formats)
        if (f->declaration) {
            f->declaration->Release();
            f->declaration = nullptr;
        }
}
