// The media control interface as games use it: command strings in, an error code and a reply text out.
// Two devices stand behind it: "mpegvideo" plays MP3 files (decoded by libmpg123 on a music thread into
// one OpenAL source per alias) and "cdaudio" is a drive without a disc. Nothing here reaches a shell.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Error codes; 0 is success.
enum MciError : int {
    kMciOk = 0,
    kMciErrUnrecognizedCommand = 257,
    kMciErrBadParameter = 258,
    kMciErrUnknownDevice = 259,
    kMciErrFileNotFound = 260,
    kMciErrAliasInUse = 261,
    kMciErrDeviceNotReady = 262, // the CD drive has no disc
    kMciErrNameTooLong = 263,
};

// Sends one command. The reply (at most replySize - 1 characters and a terminator) goes to reply when
// given; a command that fails leaves the reply empty.
int Mci_SendString(const char* command, char* reply, int replySize);
// The text of an error code into text (cut to size); false for a code without text.
bool Mci_GetErrorString(int code, char* text, int size);

// Stops and closes every open alias (end of a run, tests).
void Mci_CloseAll();

// Test support: the latest kMciLogLimit commands are logged in the order sent, and a canned reply
// answers a command (its whole text) with success before the device sees it, e.g. a disc of ten tracks.
constexpr size_t kMciLogLimit = 256;
std::vector<std::string> Mci_CommandLog();
void Mci_ClearLog();
void Mci_SetCannedReply(const std::string& command, const std::string& reply);
void Mci_ClearCannedReplies();
// "play" returns before the music thread has queued anything: tests that listen at once wait here
// (false when the alias is not open or the time ran out).
bool Mci_WaitMusicQueued(const std::string& alias, int milliseconds);
// Music threads alive (music that has ended has none).
int Mci_MusicThreads();
