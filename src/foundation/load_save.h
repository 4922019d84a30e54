// File access by game-given names: the read mapping (into the game's own folder), the write mapping
// (into the per-game save area) and whole-file helpers on top of them.
//
// Game names may use "\" or "/". A file not found under its exact name is looked up without regard to
// case, one path component at a time, as on the platform games were made for.
#pragma once

#include <string>

// The mappings root names in GetGameFolder (reads) and GetSaveFolder (writes), asked on every call.
// The working directory is the game file's folder as the game sees it (the working_directory variable);
// empty for none. Names under it map like names under the current directory.
void LoadSave_SetWorkingDirectory(const char* folder);

// Full paths the player picked in open and save dialogs; newest first, kept for the run.
struct PickedFile {
    PickedFile* next;
    char* path; // tracked
};
extern PickedFile* PickedOpenFiles;
extern PickedFile* PickedSaveFiles;
void PickedFiles_Add(PickedFile** list, const char* path);
void PickedFiles_Clear(PickedFile** list);

// Mapped path into out (at most outSize bytes with the terminator); empty text when refused. A relative
// name is rooted in the game's folder (reads) or the save area (writes) whatever the current
// directory; a full path already inside that folder stays as it is, so a mapped path maps to itself.
void LoadSave_MapReadPath(char* out, int outSize, const char* name);
void LoadSave_MapWritePath(char* out, int outSize, const char* name);
// Whether a path lies in the save area.
bool LoadSave_InSaveArea(const char* path);

bool LoadSave_WriteSaveFile(const char* name, const void* bytes, int count);
// The same for a path the write mapping gave already.
bool LoadSave_WriteMappedFile(const char* path, const void* bytes, int count);
// Creates the missing folders above a mapped path.
void LoadSave_CreateParentFolders(const char* path);
// Whole files as a tracked block of at least one byte (null when missing); the size goes to outSize.
void* LoadSave_ReadSaveFile(const char* name, int* outSize);
void* LoadSave_ReadBundleFile(const char* name, int* outSize);
bool LoadSave_SaveFileExists(const char* name);
bool LoadSave_BundleFileExists(const char* name);
int LoadSave_SaveFileSize(const char* name);
int LoadSave_BundleFileSize(const char* name);

// The same by plain path, without mapping. A file open for writing through handles reads as written
// so far.
void* LoadSave_ReadFile(const char* path, int* outSize);
bool LoadSave_FileExists(const char* path);
int LoadSave_FileSize(const char* path);
bool _WriteFile(const char* path, const void* bytes, int count);

void LoadSave_Init();

// The path with each missing component replaced by an entry of the same name in another case, where
// one exists; components past the first unmatched one are kept as given.
std::string LoadSave_ResolveCase(const std::string& path);
