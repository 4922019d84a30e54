// Finding files by a mask and reading their attributes, with the attribute bits of the platform games
// were made on: 1 read-only (no write permission), 2 hidden (a name starting with a dot), 16 folder,
// 32 archive (every file that is not a folder).
#pragma once

#include <string>
#include <vector>

constexpr int kAttrReadOnly = 1;
constexpr int kAttrHidden = 2;
constexpr int kAttrFolder = 16;
constexpr int kAttrArchive = 32;
constexpr int kAttrMask = 0x37;

// Adds the names (not paths) of the entries matching each mask in turn to list, skipping names the list
// already holds, "." and "..", and the temporary files of whole-file writes. A mask is a path whose
// last part may hold * and ?, compared without regard to case ("*.*" matches every name). A folder is
// taken only when the filter holds 16; any other entry when the filter holds no bit besides 16, or
// shares a bit with the entry's attributes.
void File_FindFiles(std::vector<std::string>& list, const std::string& saveMask, const std::string& gameMask,
                    int filter);
// The attributes of the first entry matching the path (a mask like those above), 0 when none does.
int File_GetAttributes(const std::string& path);
