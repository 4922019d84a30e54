// What the engine asks the system about its own process: where it runs from, where a game keeps its
// saves, and the few file operations of the start-up rename pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Appended to folder names handed out by the engine (the original platform used a backslash).
constexpr char kPathSeparator = '/';

// Puts /dev/null on each of descriptors 0, 1 and 2 the process was started without, before anything
// else opens a file: otherwise the next file or pipe the engine opens takes that number, and console
// lines go into it (or wait on it for ever).
void Process_OpenStandardStreams();

// Full path of the running executable; "" when the system cannot tell. Cached.
const std::string& Process_ExecutablePath();

// The path made absolute against the current folder, "." and ".." resolved by text only (the file
// need not exist, links are not followed).
std::string Process_AbsolutePath(const char* path);

// Base folder of per-game save folders, without a trailing separator: $XDG_CONFIG_HOME (roaming) or
// $XDG_DATA_HOME, else their defaults under the home folder, with "." and ".." and doubled separators
// taken out; "" when there is no home folder.
std::string Process_SaveRoot(bool roaming);

// The running game's identity as its header gives it; empty name and no flags until one is read.
void Process_SetProjectName(const char* name);
const std::string& Process_ProjectName();
constexpr uint32_t kHeaderFlagRoamingSaves = 0x2000;
void Process_SetHeaderFlags(uint32_t flags);
uint32_t Process_HeaderFlags();

// Names of the entries of folder that are plain files the user may change: regular files (links,
// folders and devices are left out) that are neither hidden (dot names) nor read-only.
std::vector<std::string> Process_ListPlainFiles(const std::string& folder);
// Creates the folder unless it already exists as a real folder; false when it cannot be used
// (a file or a link stands there, or creating it failed).
bool Process_MakeFolder(const std::string& path);
// Renames a file; never replaces an existing one (false then). Where the file system has neither the
// no-replace rename nor hard links, the new name is checked to be free just before a plain rename.
bool Process_MoveFileNoReplace(const std::string& from, const std::string& to);
// The calls the move makes (null: the system's), for tests that stand in for such file systems.
struct MoveHooks {
    int (*renameNoReplace)(const char* from, const char* to) = nullptr;
    int (*link)(const char* from, const char* to) = nullptr;
    int (*rename)(const char* from, const char* to) = nullptr;
};
void Process_SetMoveHooks(const MoveHooks& hooks);

// The process's scheduling priority from the script's scale -3 .. 3: nice 19, 10, 5, 0, -5, -10, -20,
// any other value 0. Never a realtime scheduler; a refused change (raising priority needs rights) is
// ignored.
void Process_SetPriority(int priority);
