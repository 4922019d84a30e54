// A graphics back end that draws nothing and records what reaches the device, for tests of batching
// and state handling.
#pragma once

#include "platform/gfx.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gfx {

struct RecordedDraw {
    int type = 0;
    uint32_t startVertex = 0;
    uint32_t primitiveCount = 0;
    uint32_t fvf = 0;
    uint32_t streamOffset = 0;
    uint32_t stride = 0;
    Texture* texture0 = nullptr;
    const VertexBuffer* buffer = nullptr;
    std::vector<uint8_t> vertices; // the bytes drawn, copied at the draw
};

struct RecorderLog {
    std::vector<RecordedDraw> draws;
    std::vector<std::string> calls; // "SetRenderState 27 1", "Clear 1 ff0000", ...
    int vertexBuffersCreated = 0;
    std::vector<uint32_t> vertexUploads; // bytes handed to the device at each vertex buffer unlock
    std::vector<Rect> textureUploads;    // the part of a texture each unlock hands to the device
    uint32_t renderStates[kRenderStateCount] = {};
    bool failVertexBuffers = false; // every vertex buffer creation fails
    int adapterCount = 1;
    int resets = 0;
    Texture* textures[8] = {}; // bound to each stage
    Light lights[8];
    bool lightOn[8] = {};
    Material material;
    // Caps::numSimultaneousRTs of new devices
    uint32_t renderTargets = 4;
    void Clear() {
        draws.clear();
        calls.clear();
        vertexUploads.clear();
        textureUploads.clear();
    }
};

// The log every recording device writes to.
RecorderLog& Recorder();
// A back end whose Direct3D object reports Recorder().adapterCount adapters of 1024 x 768 at 32 bits.
Backend RecorderBackend();

} // namespace gfx
