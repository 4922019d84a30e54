// The two optional files beside the game data file: "options.ini" (debugging aids, screen
// orientation, the remote debugger's announce address) and the debug-information file (line tables
// and source text of the compiled code).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct OrientationFlags {
    bool landscape = true;
    bool portrait = true;
    bool landscapeFlipped = true;
    bool portraitFlipped = true;
};

struct SideOptions {
    bool orientationSet = false; // the options file was applied
    OrientationFlags orientation;
    bool newDebugger = false;
    char* debugHost = nullptr; // tracked; the announce address of the remote debugger
    int debugPort = 0;
};
extern SideOptions g_SideOptions;

// Reads both files for the game at gamePath (logging what it looks for).
void SideFiles_Load(const char* gamePath);
void SideFiles_Free();

// Applies the keys of section DEFAULT; read gives a key's text or null when absent.
void Options_Apply(const std::function<const char*(const char* key)>& read);
// The platform hook that receives the orientation flags (landscape, portrait, flipped landscape,
// flipped portrait); nothing on this platform.
void SideFiles_SetOrientationHook(void (*hook)(bool, bool, bool, bool));
// Hands the allowed orientations to that hook.
void SideFiles_AllowOrientations(const OrientationFlags& allowed);

// "options.ini" in the folder of gamePath; "" when the path names no folder.
std::string SideFiles_OptionsPath(const std::string& gamePath);
// The debug-information file: the game file's name with its extension replaced by ".nbdebug" (a "."
// in a folder name does not count); "" when the file name has no extension.
std::string SideFiles_DebugPath(const std::string& gamePath);

// The debug-information file, kept whole for the run. Lookups outside the tables (or leading outside
// the file) answer null.
bool DebugFile_Load(uint8_t* image, uint32_t size); // takes ownership of a tracked block
const char* DebugFile_Source(int codeIndex);
const uint32_t* DebugFile_LineTable(int codeIndex, uint32_t* wordCount);
const char* DebugFile_InstanceSource(int index);
int DebugFile_InstanceCount();
// The code records' lookup: source text and the line block (its word count, then the words).
bool DebugFile_CodeLookup(int codeIndex, const char** source, uint8_t** words, size_t* available);
bool DebugFile_Loaded();
// The instance-variable and function names of the debug-information file (chunks VARS and FUNS):
// after the game data is read, BindNames gives each its variable id and function id (-1 when the
// name has none; before it, every id is -1).
void DebugFile_BindNames();
int DebugFile_NameCount(bool functions);
const char* DebugFile_Name(bool functions, int index);
int DebugFile_NameId(bool functions, int index);
