// Files the engine writes for a game (the save area above all) are replaced whole or not at all: the
// bytes go to a temporary file beside the target, reach the disk, are renamed over it, and the folder
// is synced so that the rename itself survives a power cut. A full or read-only disk leaves the old
// file byte for byte as it was, and a console line says so.
//
// Temporary files are named "\qvpart.<process id>.<n>". Game names never hold a backslash (the path
// mapping turns every one into a folder separator), so no file a game writes can take such a name,
// and no game name can reach one. Listings leave them out, and a start removes those a killed run left.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

class WholeFile {
public:
    WholeFile() = default;
    ~WholeFile(); // abandons a file that was not committed
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    // Opens a new temporary file beside path (its folder must exist). With keepOld the old file's bytes
    // are copied in first, for appending and updating. False when the folder or an existing target is
    // not writable, or the copy fails.
    bool Open(const std::string& path, bool keepOld);
    int Descriptor() const { return m_fd; }
    // Writes through the write hook; false from the first failure on (the commit then fails too).
    bool Write(const void* bytes, size_t count);
    void MarkFailed() { m_failed = true; }
    // Empties the temporary file to be written again from its start; what failed before no longer
    // counts. False (and the commit fails) when it cannot be emptied.
    bool Restart();
    // Flushes to the disk and renames over the target; on any failure before the rename the temporary
    // file is removed, the target is left alone and a console line names it. A failed folder sync after
    // the rename answers false too: the new file is in place but may not survive a power cut.
    bool Commit();
    void Abandon();
    void SetQuiet(bool quiet) { m_quiet = quiet; }

private:
    bool Fail(const char* what);
    std::string m_path, m_temp;
    int m_fd = -1;
    bool m_failed = false;
    int m_error = 0; // errno of the failed write
    bool m_quiet = false;
};

// The whole of bytes as the new content of path (see WholeFile); report false leaves out the console
// line, for callers that give the failure their own way.
bool File_WriteWhole(const std::string& path, const void* bytes, size_t count, bool report = true);

// Whether a folder entry's name is one of WholeFile's temporary files.
bool File_IsPartialName(const char* name);
// Removes, in folder and every folder below it (links are not followed), the temporary files that no
// running writer holds: those a killed run left. Answers how many were removed.
int File_RemoveLeftPartials(const std::string& folder);

// Every temporary file WholeFile opens, every byte it writes, each sync (of the file, then of its
// folder) and the rename pass these hooks (null: the system's calls); tests make the disk full or
// read-only, or a step fail, with them.
struct FileWriteHooks {
    int (*open)(const char* path, int flags, mode_t mode) = nullptr;
    ssize_t (*write)(int fd, const void* bytes, size_t count) = nullptr;
    int (*sync)(int fd) = nullptr;
    int (*rename)(const char* from, const char* to) = nullptr;
};
void File_SetWriteHooks(const FileWriteHooks& hooks);
