// Vertex declarations on the Direct3D-9-shaped device: the layouts of script vertex formats, whose
// elements feed shader inputs by semantic. Both back ends take them; a device that does not is
// treated as drawing nothing with them.
#pragma once

#include "platform/gfx.h"

#include <vector>

namespace gfx {

// One element, Direct3D's layout: stream, byte offset, data type, method, usage and usage index. A
// stream of 0xFF ends a list.
struct VertexElement {
    uint16_t stream = 0, offset = 0;
    uint8_t type = 0, method = 0, usage = 0, usageIndex = 0;
};
enum DeclType : uint8_t {
    kDeclFloat1 = 0,
    kDeclFloat2 = 1,
    kDeclFloat3 = 2,
    kDeclFloat4 = 3,
    kDeclColor = 4,
    kDeclUbyte4 = 5,
    kDeclUnused = 17
};
constexpr uint16_t kDeclEndStream = 0xFF;

class VertexDeclaration {
public:
    virtual ~VertexDeclaration() = default;
    void Release() { delete this; }
};

// The declaration calls of a device. Setting a declaration replaces the fixed-function format until
// the next SetFVF.
class DeclarationDevice {
public:
    virtual ~DeclarationDevice() = default;
    virtual Result CreateVertexDeclaration(const VertexElement* elements, VertexDeclaration** out) = 0;
    virtual Result SetVertexDeclaration(VertexDeclaration* declaration) = 0;
};
inline DeclarationDevice* Declarations(Device* device) { return dynamic_cast<DeclarationDevice*>(device); }

// Recording device: the declaration in use at each recorded draw (empty: a fixed-function format).
const std::vector<VertexElement>& RecordedDeclaration(size_t draw);

} // namespace gfx
