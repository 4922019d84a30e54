/*
 * Turns each call into short text commands for the CD device and reads the answer from one shared
 * reply buffer. The next command overwrites that buffer, so a query reads its answer right after
 * the status command, with the disc check before it. The device also holds one time format:
 * functions that need milliseconds switch to them and put the tmsf format back before they return.
 * Without a disc, queries give 0 or false.
 */
#include "audio/cd_audio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/mci.h"

namespace {

// The reply of the last command, as small as the device's own buffer.
char g_reply[20];

// Failures are not reported: the reply then stays empty and reads as 0 or "no".
void Send(const std::string& command) { Mci_SendString(command.c_str(), g_reply, sizeof g_reply); }
int ReplyNumber() { return std::atoi(g_reply); }

// Two characters of the reply at offset read as a decimal number, 0 when the reply is shorter.
int Field(size_t offset, size_t needed) {
    // The second argument is the offset just past the field: in "03:02:05:00", Field(3, 5) reads
    // "02" and gives 2.
    if (std::strlen(g_reply) < needed) return 0;
    char two[3] = {g_reply[offset], g_reply[offset + 1], 0};
    return std::atoi(two);
}

void Tmsf() { Send("set cdaudio time format tmsf wait"); }

} // namespace

// The close may fail when nothing is open, so its result is dropped; the code returned is that of
// the open.
int CD_Init() {
    Mci_SendString("close cdaudio", g_reply, sizeof g_reply);
    return Mci_SendString("open cdaudio", g_reply, sizeof g_reply);
}

bool CD_Present() {
    Send("open cdaudio");
    Send("status cdaudio media present");
    return std::strcmp(g_reply, "true") == 0;
}

int CD_Number() {
    Send("open cdaudio");
    if (!CD_Present()) return 0;
    Send("status cdaudio number of tracks");
    return ReplyNumber();
}

bool CD_Playing() {
    Send("open cdaudio");
    if (!CD_Present()) return false;
    Send("status cdaudio mode");
    return std::strcmp(g_reply, "playing") == 0;
}

bool CD_Paused() {
    Send("open cdaudio");
    if (!CD_Present()) return false;
    Send("status cdaudio mode");
    // A stopped device counts as paused too, so true does not prove that a pause came first.
    return std::strcmp(g_reply, "paused") == 0 || std::strcmp(g_reply, "stopped") == 0;
}

int CD_Track() {
    Send("open cdaudio");
    Tmsf();
    if (!CD_Present()) return 0;
    Send("status cdaudio position");
    return g_reply[0] ? Field(0, 1) : 0;
}

int CD_Length() {
    Send("open cdaudio");
    Send("set cdaudio time format ms wait");
    int result = 0;
    if (CD_Present()) {
        Send("status cdaudio length wait");
        result = ReplyNumber();
    }
    Tmsf();
    return result;
}

int CD_TrackLength(int track) {
    Send("open cdaudio");
    if (track <= 0 || track > CD_Number()) return 0;
    Send("set cdaudio time format milliseconds wait");
    int result = 0;
    if (CD_Present()) {
        Send("status cdaudio length track " + std::to_string(track));
        result = ReplyNumber();
    }
    Tmsf();
    return result;
}

int CD_Position() {
    Send("open cdaudio");
    Send("set cdaudio time format milliseconds wait");
    int result = 0;
    if (CD_Present()) {
        Send("status cdaudio position");
        result = ReplyNumber();
    }
    Tmsf();
    return result;
}

int CD_TrackPosition() {
    Send("open cdaudio");
    Tmsf();
    if (!CD_Present()) return 0;
    Send("status cdaudio position");
    // "03:02:05:00" gives (2 * 60 + 5) * 1000 = 125000; the frames are dropped.
    return (Field(3, 5) * 60 + Field(6, 8)) * 1000;
}

void CD_Play(int first, int last) {
    if (!CD_Present()) return;
    Tmsf();
    if (last < first) return;
    if (first <= 0) first = 1;
    // In tmsf, "to 4" ends where track 4 begins, so playing tracks 2 to 3 needs last + 1. The last
    // track has no follower, so no end is sent.
    if (last < CD_Number())
        Send("play cdaudio from " + std::to_string(first) + " to " + std::to_string(last + 1));
    else
        Send("play cdaudio from " + std::to_string(first));
}

void CD_Stop() {
    if (CD_Present()) Send("stop cdaudio");
}
void CD_Pause() {
    if (CD_Present()) Send("pause cdaudio");
}
void CD_Resume() {
    if (CD_Present()) Send("play cdaudio");
}

void CD_SetPosition(int milliseconds) {
    if (!CD_Present()) return;
    Send("set cdaudio time format milliseconds wait");
    std::string at = std::to_string(milliseconds);
    // CD_Playing leaves the time format alone, so the number is still read as milliseconds. A disc
    // that is not playing is moved but not started.
    Send(CD_Playing() ? "play cdaudio from " + at : "seek cdaudio to " + at);
    Send("set cdaudio time format tmsf");
}

void CD_SetTrackPosition(int milliseconds) {
    if (!CD_Present() || CD_Track() <= 0) return;
    // Track 3 and 125000 ms give "3:2:5"; the part below a second is lost.
    std::string at = std::to_string(CD_Track()) + ":" + std::to_string(milliseconds / 60000) + ":" +
                     std::to_string((milliseconds % 60000) / 1000);
    Tmsf();
    Send(CD_Playing() ? "play cdaudio from " + at : "seek cdaudio to " + at);
    Send("set cdaudio time format tmsf");
}

void CD_OpenDoor() {
    Send("open cdaudio");
    Send("set cdaudio door open");
}
void CD_CloseDoor() {
    Send("open cdaudio");
    Send("set cdaudio door closed");
}
