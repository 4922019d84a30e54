// The texts of the OpenGL back end's fixed-function stand-in: one vertex and one fragment shader, each
// compiled once for every combination of the #defines the device puts before it.
#include "platform/gfx_gl_shaders.h"

namespace gfx::gl {

// The lighting and the fog are compiled in only where they are on (LIGHTING and FOG below).
const char* const kPipelineVertexShader = R"(
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec4 a_colour;
layout(location = 3) in vec2 a_uv;
uniform mat4 u_world;
uniform mat4 u_view;
uniform mat4 u_projection;
uniform vec2 u_pixel; // one pixel in clip units: 2 / viewport width, 2 / viewport height
#if LIGHTING
// The fixed-function lighting: the vertex colour is the diffuse material when there is one.
uniform int u_hasDiffuse;
uniform int u_normalize;
uniform vec4 u_ambient;
uniform vec4 u_matDiffuse;
uniform vec4 u_matAmbient;
uniform vec4 u_matEmissive;
uniform int u_lightType[8]; // 0 off, 1 point, 3 directional
uniform vec4 u_lightDiffuse[8];
uniform vec4 u_lightAmbient[8];
uniform vec3 u_lightPosition[8];
uniform vec3 u_lightDirection[8];
uniform float u_lightRange[8];
uniform vec3 u_lightAttenuation[8];
#endif
#if FOG
// Fog distance: 1 depth (w for perspective, else z), 2 eye z, 3 eye distance (range fog).
uniform int u_fogSource;
out float v_fogDistance;
#endif
out vec4 v_colour;
flat out vec4 v_flatColour;
out vec2 v_uv;
#if LIGHTING
vec4 Lit(vec4 eye, mat4 worldView) {
    vec4 material = u_hasDiffuse != 0 ? a_colour : u_matDiffuse;
    mat3 m = mat3(worldView);
    // Normals go by the inverse transpose, as Direct3D transforms them.
    if (abs(determinant(m)) > 1e-20) m = transpose(inverse(m));
    vec3 n = m * a_normal;
    if (u_normalize != 0 && dot(n, n) > 0.0) n = normalize(n);
    vec3 c = u_matEmissive.rgb + u_ambient.rgb * u_matAmbient.rgb;
    for (int i = 0; i < 8; i++) {
        if (u_lightType[i] == 0) continue;
        vec3 l;
        float attenuation = 1.0;
        if (u_lightType[i] == 3) {
            vec3 d = mat3(u_view) * u_lightDirection[i];
            if (dot(d, d) == 0.0) continue;
            l = -normalize(d);
        } else {
            vec3 d = (u_view * vec4(u_lightPosition[i], 1.0)).xyz - eye.xyz;
            float distance = length(d);
            if (distance > u_lightRange[i]) continue;
            l = distance > 0.0 ? d / distance : vec3(0.0);
            vec3 a = u_lightAttenuation[i];
            float q = a.x + a.y * distance + a.z * distance * distance;
            attenuation = q > 0.0 ? 1.0 / q : 0.0;
        }
        c += attenuation * (u_lightAmbient[i].rgb * u_matAmbient.rgb +
                            max(dot(n, l), 0.0) * u_lightDiffuse[i].rgb * material.rgb);
    }
    return vec4(clamp(c, 0.0, 1.0), material.a);
}
#endif
void main() {
    // Direct3D's matrices are row-major for row vectors; uploaded as they are, GLSL sees their
    // transposes, so column-vector products give the same result.
#if WORLD_IDENTITY
    mat4 worldView = u_view; // the same product when the world matrix is exactly the identity
#else
    mat4 worldView = u_view * u_world;
#endif
    vec4 eye = worldView * vec4(a_position, 1.0);
    vec4 p = u_projection * eye;
#if FOG
    v_fogDistance = u_fogSource == 1 ? (u_projection[2][3] != 0.0 ? p.w : p.z / p.w)
                  : u_fogSource == 2 ? eye.z : length(eye.xyz);
#endif
    // Direct3D puts pixel centres on whole coordinates, OpenGL half a pixel further on.
    p.x += p.w * u_pixel.x * 0.5;
    p.y -= p.w * u_pixel.y * 0.5;
    gl_Position = vec4(p.x, -p.y, 2.0 * p.z - p.w, p.w);
    gl_PointSize = 1.0;
#if LIGHTING
    vec4 colour = Lit(eye, worldView);
#else
    vec4 colour = a_colour;
#endif
    v_colour = colour;
    v_flatColour = colour;
    v_uv = a_uv;
}
)";

// The pipeline's texture-stage and alpha-test settings are compiled into each variant (the #defines
// put before this text), so that a software rasteriser runs no branch per pixel for them.
const char* const kPipelineFragmentShader = R"(
in vec4 v_colour;
flat in vec4 v_flatColour;
in vec2 v_uv;
#if FOG
in float v_fogDistance;
uniform vec4 u_fogColour;
uniform float u_fogStart;
uniform float u_fogEnd;
#endif
uniform sampler2D u_texture;
uniform int u_alphaFunc;
uniform int u_alphaRef;
out vec4 o_colour;
bool Compare(int func, int a, int b) {
    if (func == 1) return false;
    if (func == 2) return a < b;
    if (func == 3) return a == b;
    if (func == 4) return a <= b;
    if (func == 5) return a > b;
    if (func == 6) return a != b;
    if (func == 7) return a >= b;
    return true;
}
void main() {
#if FLAT
    vec4 diffuse = v_flatColour;
#else
    vec4 diffuse = v_colour;
#endif
    vec4 c = diffuse;
#if TEXTURED
    vec4 t = texture(u_texture, v_uv);
#if COLOUR_OP == 2
    c.rgb = t.rgb;
#elif COLOUR_OP == 4
    c.rgb = t.rgb * diffuse.rgb;
#endif
#if ALPHA_OP == 2
    c.a = t.a;
#elif ALPHA_OP == 4
    c.a = t.a * diffuse.a;
#endif
#endif
#if ALPHA_TEST
    if (!Compare(u_alphaFunc, int(c.a * 255.0 + 0.5), u_alphaRef)) discard;
#endif
#if FOG
    // Linear fog: the part of the colour kept falls from 1 at the start to 0 at the end.
    float range = u_fogEnd - u_fogStart;
    float kept = range != 0.0 ? clamp((u_fogEnd - v_fogDistance) / range, 0.0, 1.0)
                              : (v_fogDistance < u_fogEnd ? 1.0 : 0.0);
    c.rgb = mix(u_fogColour.rgb, c.rgb, kept);
#endif
    o_colour = c;
}
)";

} // namespace gfx::gl
