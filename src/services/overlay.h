// The on-screen debug and timing overlay: a bar of coloured markers measuring the parts of each
// frame, the frame-rate line, a hidden panel opened by a tap sequence, the real frame rate
// (fps_real) with its minimum, maximum and average, and text printers in the overlay's own font that
// other code uses for on-screen notices.
#pragma once

#include <cstdint>

// Bits of the overlay's flags word (the command line's debug-overlay flags).
constexpr uint32_t kOverlayPanelOpen = 1, kOverlayFps = 2, kOverlayToggleArmed = 8;
constexpr int kOverlayMaxMarkers = 1024, kOverlayMaxOpen = 20;
constexpr uint32_t kOverlayTotalColour = 0xFF000080;
// Draws the line centred in the window (DebugOverlay_Printf's x).
constexpr int kOverlayCentred = static_cast<int>(0x81234567u);

struct OverlayMarker {
    uint64_t start = 0, end = 0; // microseconds
    uint32_t colour = 0;         // 0xAARRGGBB
    const char* name = nullptr;
};

// One step of a tap sequence: a cell of the 10 x 10 grid and how far a tap may miss it.
struct OverlayTap {
    uint8_t column, row, tolerance;
};

struct OverlayStats {
    float fpsReal;
    uint32_t frames;
    int32_t minFps, maxFps, avgFps;
    int32_t tapPosition;
    int markerCount;
    const OverlayMarker* markers;
    int openCount, unpushedOpens;
};
OverlayStats DebugOverlay_Stats();

void DebugOverlay_Init();
void DebugOverlay_FrameStart();
void DebugOverlay_Mark(uint32_t colour, const char* name);
void DebugOverlay_EndMark();
void DebugOverlay_FrameEnd();
void DebugOverlay_PrintFpsStats();
// Back to process start (tests); app/'s start-up puts the overlay on the render and marker hooks.
void DebugOverlay_ClearState();

// The integer part of a frame rate as the x86 conversion gives it: out of range (infinity for a zero
// frame time) becomes -2147483648.
int32_t DebugOverlay_RateOf(float fps);
// The grid cell of a game-area position, false outside the grid.
bool DebugOverlay_Cell(float x, float y, float width, float height, int* column, int* row);
// Feeds one tap to a sequence; true when it completes.
bool DebugOverlay_TapSequence(const OverlayTap* sequence, int length, float x, float y, float width, float height);
void DebugOverlay_CheckTaps();

// Drawing (overlay_draw.cpp): state set-up and the text printers, at depth 0.7 with the overlay font.
void DebugOverlay_BeginDraw();
void DebugOverlay_EndDraw();
int DebugOverlay_DrawText(float x, float y, float xscale, float yscale, uint32_t colour, const char* text, int maxChars);
int DebugOverlay_Print(float x, float y, uint32_t colour, const char* format, ...) __attribute__((format(printf, 4, 5)));
int DebugOverlay_PrintOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void DebugOverlay_PrintCentred(float y, uint32_t outline, uint32_t colour, const char* text);
void DebugOverlay_PrintCentredIn(float y, float width, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void DebugOverlay_Printf(int x, float y, uint32_t outline, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
int DebugOverlay_TextWidth(const char* text);
int DebugOverlay_LineHeight();
void DebugOverlay_DrawBar(const OverlayMarker* markers, int count, uint64_t frameStart, float scale, int width);
void DebugOverlay_DrawPanel(int width, bool toggleArmed);
void DebugOverlay_FreeFont();
