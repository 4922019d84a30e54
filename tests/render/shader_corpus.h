// Our own Direct3D 9 style HLSL pairs, written the way game shaders are.
#pragma once

namespace shader_corpus {

// The pass-through pair: position through the matrix block, colour and base texture.
constexpr const char* kPassVertex = R"(
struct VertexShaderInput {
    float4 vPosition : POSITION;
    float4 vColor    : COLOR0;
    float2 vTexcoord : TEXCOORD0;
};
struct VertexShaderOutput {
    float4 vPosition : POSITION;
    float4 vColor    : COLOR0;
    float2 vTexcoord : TEXCOORD0;
};
uniform float4x4 qv_Matrices[5];
VertexShaderOutput main(VertexShaderInput INPUT) {
    VertexShaderOutput OUTPUT;
    OUTPUT.vPosition = mul(qv_Matrices[4], INPUT.vPosition);
    OUTPUT.vColor = INPUT.vColor;
    OUTPUT.vTexcoord = INPUT.vTexcoord;
    return OUTPUT;
}
)";

constexpr const char* kPassPixel = R"(
struct PixelShaderInput {
    float4 vColor    : COLOR0;
    float2 vTexcoord : TEXCOORD0;
};
sampler2D qv_BaseTexture : register(s0);
float4 main(PixelShaderInput INPUT) : COLOR0 {
    return INPUT.vColor * tex2D(qv_BaseTexture, INPUT.vTexcoord);
}
)";

// A vertex stage with position only, for pixel stages that need nothing from it.
constexpr const char* kPlainVertex = R"(
uniform float4x4 qv_Matrices[5];
float4 main(float4 pos : POSITION) : POSITION {
    return mul(qv_Matrices[4], pos);
}
)";

// One colour from a uniform.
constexpr const char* kUniformColourPixel = R"(
uniform float4 u_colour;
float4 main() : COLOR0 { return u_colour; }
)";

// A float3 array, a scalar that packs into the float3's register, an int and a bool that pick the
// colour.
constexpr const char* kRegistersPixel = R"(
uniform float3 u_list[2];
uniform float3 u_tint;
uniform float u_alpha;
uniform int u_mode;
uniform bool u_flag;
float4 main() : COLOR0 {
    float4 c = float4(u_tint, u_alpha);
    if (u_mode == 2) c = float4(0.0, 0.0, 1.0, 1.0);
    if (u_flag) c = float4(u_list[1], 1.0);
    return c;
}
)";

// The screen position: red from x, green from y (pixels / 255).
constexpr const char* kVposPixel = R"(
float4 main(float2 vpos : VPOS) : COLOR0 {
    return float4(vpos.x / 255.0, vpos.y / 255.0, 0.0, 1.0);
}
)";

// Green from the front, red from behind.
constexpr const char* kFacePixel = R"(
float4 main(float face : VFACE) : COLOR0 {
    return face > 0.0 ? float4(0.0, 1.0, 0.0, 1.0) : float4(1.0, 0.0, 0.0, 1.0);
}
)";

// Two samplers; the second one's texture is what shows. Uses the lod, bias and projective forms
// and clip.
constexpr const char* kTwoSamplersPixel = R"(
struct PixelShaderInput {
    float4 vColor    : COLOR0;
    float2 vTexcoord : TEXCOORD0;
};
sampler2D qv_BaseTexture : register(s0);
sampler2D u_second : register(s1);
float4 main(PixelShaderInput INPUT) : COLOR0 {
    float4 base = tex2D(qv_BaseTexture, INPUT.vTexcoord);
    float4 lod = tex2Dlod(u_second, float4(INPUT.vTexcoord, 0.0, 0.0));
    float4 bias = tex2Dbias(u_second, float4(INPUT.vTexcoord, 0.0, 0.0));
    float4 proj = tex2Dproj(u_second, float4(INPUT.vTexcoord, 0.0, 1.0));
    clip(base.a - 0.5);
    return (lod + bias + proj) / 3.0;
}
)";

// Lights: the built-in light uniforms are read, so each has its place in the table.
constexpr const char* kLightsVertex = R"(
uniform float4x4 qv_Matrices[5];
uniform float4 qv_Lights_Direction[8];
uniform float4 qv_Lights_PosRange[8];
uniform float4 qv_Lights_Colour[8];
uniform float4 qv_AmbientColour;
uniform bool qv_LightingEnabled;
struct VSOut {
    float4 pos : POSITION;
    float4 colour : COLOR0;
};
VSOut main(float4 pos : POSITION, float3 normal : NORMAL) {
    VSOut o;
    o.pos = mul(qv_Matrices[4], pos);
    float4 c = qv_AmbientColour;
    if (qv_LightingEnabled) {
        for (int i = 0; i < 8; i++) {
            c += qv_Lights_Colour[i] * max(0.0, dot(normal, -qv_Lights_Direction[i].xyz));
            c += qv_Lights_Colour[i] * step(length(qv_Lights_PosRange[i].xyz - pos.xyz), qv_Lights_PosRange[i].w);
        }
    }
    o.colour = c;
    return o;
}
)";

constexpr const char* kColourPixel = R"(
float4 main(float4 colour : COLOR0) : COLOR0 { return colour; }
)";

constexpr const char* kBroken = R"(
float4 main() : COLOR0 { return undefined_thing; }
)";

} // namespace shader_corpus
