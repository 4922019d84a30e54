// The per-run temp directory and the path and directory helpers behind the script's file-name and
// directory functions. Paths from games may separate with "\" or "/". Every helper that answers a new
// string hands over a tracked block (MemoryManager::Free it).
#pragma once

// Start-up: creates the temp directory under File_TempDirBase's folder.
bool File_Init();
// Picks the base folder ($TMPDIR, else /tmp) and creates the temp directory in it.
bool File_TempDirBase();
// Creates a fresh "<base>/qv_ttt_<n>" that only this user may enter. A name that already exists is
// never used; another is drawn. On failure no temp directory is kept and the answer is false.
bool File_TempDirCreate(const char* base);
// Deletes the temp directory and everything in it; false when there was none. Also runs at process
// exit when shutdown never did.
bool File_TempDirDelete();
char* File_GetTempDirectory(); // null when there is none
char* File_GetCurrentDirectory();

bool File_Exists(const char* path); // exists and is neither a directory nor a device
bool File_DirectoryExists(const char* path);
// Creates the directory and every missing parent.
bool File_DirectoryCreate(const char* path);
// Deletes a directory with everything in it, never following symbolic links.
bool File_DirectoryDelete(const char* path);
void File_DirectoryDeleteA(const char* path); // nothing for null

char* File_ExtractDir(const char* path);   // before the last "\" (else "/"); "" when none or empty
char* File_ExtractName(const char* path);  // after the last "\" (else "/"), else the whole path
char* File_ExtractDrive(const char* path); // always "": paths here have no drive
char* File_ExtractExt(const char* path);   // the extension with its dot, "" when none
// Removes one final separator in place when the text is at least 2 characters long.
char* File_StripTrailingBackslash(char* text);
