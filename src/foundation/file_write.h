// Files the engine writes for a game (the save area above all) are replaced whole or not at all: the
// bytes go to a temporary file beside the target, reach the disk, and are then renamed over it. A full
// or read-only disk leaves the old file byte for byte as it was, and a console line says so.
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
    // Flushes to the disk and renames over the target; on any failure the temporary file is removed,
    // the target is left alone and a console line names it.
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

// Every temporary file WholeFile opens and every byte it writes pass these hooks (null: open(2) and
// write(2)); tests make the disk full or read-only with them.
struct FileWriteHooks {
    int (*open)(const char* path, int flags, mode_t mode) = nullptr;
    ssize_t (*write)(int fd, const void* bytes, size_t count) = nullptr;
};
void File_SetWriteHooks(const FileWriteHooks& hooks);
