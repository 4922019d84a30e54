// The operating system's side of files and directories. Paths here use "/" only.
#pragma once

#include <cstdint>
#include <string>

// $TMPDIR when set and not empty, else /tmp.
std::string OS_TempBase();
// Creates a directory only we may enter (mode 0700 whatever the umask); never reuses an existing
// name. Answers 0 or the errno of the failure (EEXIST when the name is taken).
int OS_MakePrivateDirectory(const char* path);
// Creates one directory with the usual permissions, and syncs the folder that holds it.
bool OS_MakeDirectory(const char* path);
// Removes a directory and everything in it without following symbolic links: a link inside is
// removed as a link and its target is left alone; a link given as the path itself is refused.
bool OS_DeleteTree(const char* path);
bool OS_IsDirectory(const char* path);
// Exists and is neither a directory nor a device.
bool OS_IsFile(const char* path);
std::string OS_CurrentDirectory();
uint32_t OS_RandomU32();
