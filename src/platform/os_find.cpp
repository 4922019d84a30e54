#include "platform/os_find.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "foundation/file_write.h"

namespace {

int Attributes(const char* name, const struct stat& st) {
    int attributes = S_ISDIR(st.st_mode) ? kAttrFolder : kAttrArchive;
    if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) attributes |= kAttrReadOnly;
    if (name[0] == '.') attributes |= kAttrHidden;
    return attributes & kAttrMask;
}

bool Taken(int attributes, int filter) {
    if (attributes & kAttrFolder) return (filter & kAttrFolder) != 0;
    return (filter & ~kAttrFolder) == 0 || (filter & attributes) != 0;
}

// Calls visit(name, attributes) for every entry matching the mask, in name order (so answers do not
// depend on the order the file system keeps) until it answers false.
template <typename Visit> void ForEachMatch(const std::string& mask, Visit visit) {
    if (mask.empty()) return;
    size_t slash = mask.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : mask.substr(0, slash));
    std::string pattern = slash == std::string::npos ? mask : mask.substr(slash + 1);
    if (pattern == "*.*") pattern = "*";
    if (pattern.empty()) return;
    // Only * and ? are wild here; brackets and backslashes are plain characters of a name.
    std::string escaped;
    for (char c : pattern) {
        if (c == '[' || c == '\\') escaped += '\\';
        escaped += c;
    }
    pattern = escaped;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        if (std::string_view(e->d_name) == "." || std::string_view(e->d_name) == "..") continue;
        // A file being written, or one a killed run left, is no file of the game's.
        if (File_IsPartialName(e->d_name)) continue;
        if (fnmatch(pattern.c_str(), e->d_name, FNM_CASEFOLD) == 0) names.emplace_back(e->d_name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        struct stat st;
        if (fstatat(dirfd(dir), name.c_str(), &st, 0) != 0 &&
            fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!visit(name, Attributes(name.c_str(), st))) break;
    }
    closedir(dir);
}

} // namespace

void File_FindFiles(std::vector<std::string>& list, const std::string& saveMask, const std::string& gameMask,
                    int filter) {
    for (const std::string* mask : {&saveMask, &gameMask}) {
        ForEachMatch(*mask, [&](const std::string& name, int attributes) {
            if (Taken(attributes, filter) && std::find(list.begin(), list.end(), name) == list.end())
                list.push_back(name);
            return true;
        });
    }
}

int File_GetAttributes(const std::string& path) {
    int found = 0;
    ForEachMatch(path, [&](const std::string&, int attributes) {
        found = attributes;
        return false;
    });
    return found;
}
