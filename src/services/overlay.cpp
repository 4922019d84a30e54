#include "services/overlay.h"

#include <cmath>
#include <cstdio>

#include "foundation/command_line.h"
#include "foundation/console.h"
#include "foundation/profile.h"
#include "foundation/timing.h"
#include "platform/window.h"
#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/device_textures.h"
#include "render/frame.h"
#include "runtime/input.h"
#include "runtime/room.h"
#include "runtime/room_change.h"
#include "runtime/run_state.h"

namespace {

// The two secret tap sequences, as cells of a 10 x 10 grid over the game area (column, row, how far
// off a tap may land). Panel: bottom-left, bottom-right, bottom-left, bottom-right, centre,
// top-left, centre. Frame-rate toggle, with the panel open: four times across the lower band
// (left, right, left, right), then the same across the middle band. Both keep clear of the panel's
// CLOSE spot (top right) so that entering them never closes the panel.
constexpr OverlayTap kPanelSequence[7] = {{0, 9, 1}, {9, 9, 1}, {0, 9, 1}, {9, 9, 1},
                                          {5, 5, 1}, {0, 0, 1}, {5, 5, 1}};
constexpr OverlayTap kToggleSequence[8] = {{2, 8, 1}, {7, 8, 1}, {2, 8, 1}, {7, 8, 1},
                                           {2, 4, 1}, {7, 4, 1}, {2, 4, 1}, {7, 4, 1}};

constexpr float kDefaultScale = 66666.664f; // microseconds across the game area's width
constexpr int kStatsFrames = 100;

struct OverlayState {
    OverlayMarker markers[kOverlayMaxMarkers];
    int markerCount = 0;
    int open[kOverlayMaxOpen] = {};
    int openCount = 0;
    int unpushedOpens = 0; // marks that got no record: their ends must not close an outer marker
    bool frameStarted = false;
    uint64_t frameStart = 0;
    float scale = kDefaultScale;
    float fpsReal = 0;
    uint32_t frames = 0;
    int32_t minFps = 2147483647, maxFps = -2147483647 - 1, avgFps = 30;
    // Every frame's rate, warm-up included: the summary of a run too short for the statistics.
    int32_t everyMin = 0, everyMax = 0;
    int64_t everySum = 0;
    int32_t tapPosition = 0;
};

OverlayState g_state;

uint64_t Now() { return Timing_Time(); }
uint32_t& Flags() { return g_CommandLine.debugOverlayFlags; }

// The game area: the room's size, or view 0's port when the room uses views and view 0 is visible.
void GameArea(float* width, float* height) {
    *width = static_cast<float>(g_Display.backBufferWidth);
    *height = static_cast<float>(g_Display.backBufferHeight);
    CRoom* room = Run_CurrentRoom();
    if (!room) return;
    *width = static_cast<float>(room->Width());
    *height = static_cast<float>(room->Height());
    RoomView* view = room->ViewsEnabled() ? room->GetView(0) : nullptr;
    if (view && view->visible) {
        *width = static_cast<float>(view->wport);
        *height = static_cast<float>(view->hport);
    }
}

void CloseAllOpen(uint64_t now) {
    while (g_state.openCount > 0) g_state.markers[g_state.open[--g_state.openCount]].end = now;
    g_state.unpushedOpens = 0;
}

} // namespace

OverlayStats DebugOverlay_Stats() {
    const OverlayState& s = g_state;
    return OverlayStats{s.fpsReal, s.frames,        s.minFps,    s.maxFps,    s.avgFps, s.tapPosition,
                        s.markerCount, s.markers, s.openCount, s.unpushedOpens};
}

void DebugOverlay_Init() {
    g_state.scale = kDefaultScale;
    g_state.openCount = 0;
    g_state.unpushedOpens = 0;
    g_state.frameStarted = false;
}

void DebugOverlay_FrameStart() {
    OverlayState& s = g_state;
    s.openCount = 0;
    s.unpushedOpens = 0;
    s.frameStarted = true;
    s.frameStart = Now();
    s.markerCount = 0;
    g_TextureSwitches = 0;
    g_BatchStats.drawCalls = 0;
    DebugOverlay_Mark(kOverlayTotalColour, "Total");
}

void DebugOverlay_Mark(uint32_t colour, const char* name) {
    OverlayState& s = g_state;
    if (!s.frameStarted) DebugOverlay_FrameStart();
    if (s.markerCount >= kOverlayMaxMarkers || s.openCount >= kOverlayMaxOpen) {
        ++s.unpushedOpens;
        return;
    }
    int index = s.markerCount++;
    s.open[s.openCount++] = index;
    OverlayMarker& m = s.markers[index];
    m.start = Now();
    m.end = m.start;
    m.colour = colour;
    m.name = name;
}

void DebugOverlay_EndMark() {
    OverlayState& s = g_state;
    if (s.unpushedOpens > 0) {
        --s.unpushedOpens;
        return;
    }
    if (s.openCount > 0) s.markers[s.open[--s.openCount]].end = Now();
}

int32_t DebugOverlay_RateOf(float fps) {
    // What the x86 conversion gives for NaN, infinity and anything out of range.
    if (!(fps > -2147483648.0f && fps < 2147483648.0f)) return -2147483647 - 1;
    return static_cast<int32_t>(fps);
}

void DebugOverlay_FrameEnd() {
    OverlayState& s = g_state;
    if (!s.frameStarted) DebugOverlay_FrameStart();
    // Normally only "Total" is left open; marks left open by their owners end with the frame.
    CloseAllOpen(Now());
    const OverlayMarker& total = s.markers[0];
    uint64_t frameTime = total.end - total.start + static_cast<uint64_t>(g_LastPresentDuration);
    s.fpsReal = 1000000.0f / static_cast<float>(frameTime);
    int32_t rate = DebugOverlay_RateOf(s.fpsReal);
    s.everyMin = s.frames == 0 || rate < s.everyMin ? rate : s.everyMin;
    s.everyMax = s.frames == 0 || rate > s.everyMax ? rate : s.everyMax;
    s.everySum += rate;
    if (++s.frames > kStatsFrames) {
        s.minFps = rate < s.minFps ? rate : s.minFps;
        s.maxFps = rate > s.maxFps ? rate : s.maxFps;
        s.avgFps = static_cast<int32_t>((static_cast<int64_t>(s.avgFps) + rate) / 2);
    }
    DebugOverlay_CheckTaps();
    g_Run.fpsReal = s.fpsReal;

    uint32_t flags = Flags();
    // Nothing to draw: the game's states and matrices are left alone.
    if (flags & (kOverlayFps | kOverlayPanelOpen)) {
        float width, height;
        GameArea(&width, &height);
        DebugOverlay_BeginDraw();
        if (flags & kOverlayFps) {
            // While the debugger holds the game only the bar goes: it would measure nothing.
            if (!Run_Paused)
                DebugOverlay_DrawBar(s.markers, s.markerCount, s.frameStart, s.scale, static_cast<int>(width));
            DebugOverlay_PrintOutlined(0, 0, 0xFF000000, 0xFFFFFFFF, "%dfps\t\t(%d)(%d)", rate, g_TextureSwitches,
                                       g_BatchStats.drawCalls);
        }
        if (flags & kOverlayPanelOpen) DebugOverlay_DrawPanel(static_cast<int>(width), (flags & kOverlayToggleArmed) != 0);
        DebugOverlay_EndDraw();
    }
    s.frameStarted = false;
}

bool DebugOverlay_Cell(float x, float y, float width, float height, int* column, int* row) {
    if (width <= 0 || height <= 0) return false;
    float c = x / width * 10.0f, r = y / height * 10.0f;
    if (!(c >= 0 && c < 10 && r >= 0 && r < 10)) return false;
    *column = static_cast<int>(c);
    *row = static_cast<int>(r);
    return true;
}

bool DebugOverlay_TapSequence(const OverlayTap* sequence, int length, float x, float y, float width, float height) {
    int column, row;
    if (!DebugOverlay_Cell(x, y, width, height, &column, &row)) return false;
    int32_t& at = g_state.tapPosition;
    if (at < 0 || at >= length) at = 0;
    const OverlayTap& want = sequence[at];
    if (std::abs(column - want.column) <= want.tolerance && std::abs(row - want.row) <= want.tolerance) {
        if (++at < length) return false;
        at = 0;
        return true;
    }
    at = 0;
    return false;
}

void DebugOverlay_CheckTaps() {
    if (!IO_ButtonReleased(0, 1)) return;
    int displayWidth = 0, displayHeight = 0;
    Window_GetClientSize(&displayWidth, &displayHeight);
    // A minimised window has no size to scale by.
    if (displayWidth <= 0 || displayHeight <= 0) return;
    float width, height;
    GameArea(&width, &height);
    float x = static_cast<float>(g_Input.mouseX) * width / static_cast<float>(displayWidth);
    float y = static_cast<float>(g_Input.mouseY) * height / static_cast<float>(displayHeight);
    uint32_t& flags = Flags();
    if (!(flags & kOverlayPanelOpen)) {
        if (DebugOverlay_TapSequence(kPanelSequence, 7, x, y, width, height)) flags |= kOverlayPanelOpen;
        return;
    }
    if (x > width - 80 && x < width - 16 && y >= 81 && y <= 95) flags &= ~(kOverlayPanelOpen | kOverlayToggleArmed);
    if ((flags & kOverlayToggleArmed) && x >= 11 && x <= 73 && y >= 11 && y <= 25) {
        flags ^= kOverlayFps;
        return;
    }
    if (DebugOverlay_TapSequence(kToggleSequence, 8, x, y, width, height)) flags |= kOverlayToggleArmed;
}

void DebugOverlay_PrintFpsStats() {
    const char* line = "---------------------------------------------------------------\n";
    g_MainConsole->Output("%s", line);
    g_MainConsole->Output("minFPS, maxFPS, avgFPS\n");
    const OverlayState& s = g_state;
    if (s.frames > kStatsFrames)
        g_MainConsole->Output("%d, %d, %d\n", s.minFps, s.maxFps, s.avgFps);
    else if (s.frames > 0) // ended before the statistics began: every frame it ran
        g_MainConsole->Output("%d, %d, %d\n", s.everyMin, s.everyMax,
                              static_cast<int32_t>(s.everySum / static_cast<int64_t>(s.frames)));
    else
        g_MainConsole->Output("0, 0, 0\n");
    g_MainConsole->Output("%s", line);
}

void DebugOverlay_ClearState() {
    DebugOverlay_FreeFont();
    g_state = OverlayState{};
}
