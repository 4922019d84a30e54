// The fill-rate ceiling of this machine for the sprite scene: a minimal OpenGL program that draws the
// same N quads (32 x 32, alpha, nearest) from one vertex buffer in one call per frame, on an 800 x 600
// window without vsync. Usage: sprite_ceiling N fixed|moving FRAMES WARM; prints milliseconds per frame.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Draws textured quads straight through OpenGL and times the frames after a warm-up. Quad turns
// positions from Random into 24 floats each, and the vertex shader maps those window pixels, y
// down, to clip space: (0, 0) becomes (-1, 1) and (400, 300) becomes (0, 0). Fixed mode uploads
// the vertices once, while moving mode refills and uploads them in every frame, so that work is
// timed too.
const char* kVertex = R"(#version 330 core
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_uv;
out vec2 v_uv;
void main() {
    gl_Position = vec4(a_position.x / 400.0 - 1.0, 1.0 - a_position.y / 300.0, 0.0, 1.0);
    v_uv = a_uv;
}
)";

const char* kFragment = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_texture;
out vec4 o_colour;
void main() { o_colour = texture(u_texture, v_uv); }
)";

GLuint Compile(GLenum kind, const char* text) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    return s;
}

uint32_t g_seed = 1;
// Gives 0 to below, both ends included. The low 8 bits are dropped because they repeat quickly in
// a generator that wraps at a power of two. The seed starts at 1, so runs draw the same sequence.
int Random(int below) {
    g_seed = g_seed * 1103515245u + 12345u;
    return static_cast<int>((g_seed >> 8) % static_cast<uint32_t>(below + 1));
}

// Writes two triangles as six vertices of x, y, u, v, so v must have room for 24 floats.
void Quad(float* v, float x, float y) {
    const float corners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 6; i++) {
        v[i * 4] = x + corners[i][0] * 32;
        v[i * 4 + 1] = y + corners[i][1] * 32;
        v[i * 4 + 2] = corners[i][0];
        v[i * 4 + 3] = corners[i][1];
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: sprite_ceiling N fixed|moving FRAMES WARM\n");
        return 2;
    }
    int n = std::atoi(argv[1]);
    bool moving = std::strcmp(argv[2], "moving") == 0;
    int frames = std::atoi(argv[3]), warm = std::atoi(argv[4]);
    SDL_Init(SDL_INIT_VIDEO);
    // The context attributes must be set before the window is created to have effect.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_Window* window = SDL_CreateWindow("ceiling", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 800,
                                          600, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!window || !SDL_GL_CreateContext(window)) {
        std::fprintf(stderr, "no OpenGL 3.3 window: %s\n", SDL_GetError());
        return 1;
    }
    // Acts on the current context, so it comes after SDL_GL_CreateContext. Waiting for the display
    // would hide the drawing cost.
    SDL_GL_SetSwapInterval(0);

    GLuint program = glCreateProgram();
    glAttachShader(program, Compile(GL_VERTEX_SHADER, kVertex));
    glAttachShader(program, Compile(GL_FRAGMENT_SHADER, kFragment));
    glLinkProgram(program);
    glUseProgram(program);

    // The same disc as the packed sprite.
    std::vector<uint8_t> texels(32 * 32 * 4);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            double dx = x - 15.5, dy = y - 15.5, d = std::sqrt(dx * dx + dy * dy);
            // Opaque within 12 pixels of the centre, then fading to 0 at 16: d = 14 gives 255 * 2
            // / 4 = 127.
            int a = d < 12 ? 255 : d < 16 ? std::max(0, int(255 * (16 - d) / 4)) : 0;
            uint8_t* t = &texels[(y * 32 + x) * 4];
            t[0] = 255, t[1] = uint8_t(x * 8), t[2] = uint8_t(y * 8), t[3] = uint8_t(a);
        }
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter needs mipmaps; with only level 0 uploaded, the texture would be
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 32, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());

    // One spare quad keeps the array non-empty when n is 0.
    std::vector<float> vertices(size_t(n) * 24 + 24);
    // 768 and 568 are the window size less 32, so no quad is clipped and each fills its whole
    // area.
    for (int i = 0; i < n; i++) Quad(&vertices[size_t(i) * 24], float(Random(768)), float(Random(568)));
    GLuint vao, vbo;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, vertices.size() * 4, vertices.data(),
                 moving ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glClearColor(0.2f, 0.2f, 0.2f, 1.0f);

    auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < warm + frames; frame++) {
        // Restarts the clock once the warm-up frames are done.
        if (frame == warm) start = std::chrono::steady_clock::now();
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
        if (moving) {
            for (int i = 0; i < n; i++)
                Quad(&vertices[size_t(i) * 24], float(Random(768)), float(Random(568)));
            // Respecifying the whole buffer lets the driver hand out new storage instead of
            // waiting for a draw still using the old one.
            glBufferData(GL_ARRAY_BUFFER, vertices.size() * 4, vertices.data(), GL_STREAM_DRAW);
        }
        glClear(GL_COLOR_BUFFER_BIT);
        if (n > 0) glDrawArrays(GL_TRIANGLES, 0, n * 6);
        SDL_GL_SwapWindow(window);
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("ms_per_frame %.4f\n", ms / frames);
    SDL_Quit();
    return 0;
}
