// Files the engine writes for a game (the save area above all) are replaced whole or not at all: the
// bytes go to a temporary file beside the target, reach the disk, are renamed over it, and the folder
// is synced so that the rename itself survives a power cut. A full or read-only disk leaves the old
// file byte for byte as it was, and a console line says so. Files appended to are the exception
// (SharedFile): they grow in place, and a write that fails is taken back.
//
// Temporary files are named "\qvpart.<process id>.<n>". Game names never hold a backslash (the path
// mapping turns every one into a folder separator), so no file a game writes can take such a name,
// and no game name can reach one. Listings leave them out, and a start removes those a killed run left.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class WholeFile {
public:
    WholeFile() = default;
    ~WholeFile(); // abandons a file that was not committed
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    // Opens a new temporary file beside path (its folder must exist). A link at path is followed: the
    // file it names is replaced, beside itself, and the link stays. With keepOld the old file's bytes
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
    // The temporary file's path while it is open (empty otherwise).
    const std::string& TemporaryPath() const { return m_temp; }

private:
    bool Fail(const char* what);
    std::string m_path, m_temp;
    std::string m_target; // the file replaced: m_path, or the file a link there names
    int m_fd = -1;
    bool m_failed = false;
    int m_error = 0; // errno of the failed write
    bool m_quiet = false;
};

// A file open for writing through one or more handles at once. The handles on one path share it: each
// keeps its own position, all write into the same bytes, and a read of the path (File_CurrentPath)
// sees what they have written so far. Written files replace the old one whole (a WholeFile) at the
// last handle's close. A file that is only appended to is written in place instead, so that a log
// keeps its lines up to a crash; an appending write that fails is cut back (CutBack), so no part of
// it stays. Handles are used from the main thread.
class SharedFile {
public:
    enum Use {
        kCreate, // empties the file
        kUpdate, // keeps it; null (and no console line) when there is no such file
        kAppend, // keeps it and writes at its end
    };
    // Opens path, or joins the handles open on it (a name differing only in case finds them when no
    // file has the name). Null, and a console line unless quiet, when it cannot be opened.
    static SharedFile* Join(const std::string& path, Use use, bool quiet = false);
    // The last handle to leave replaces the file (or, written in place, syncs it). False when that
    // failed; the others answer true.
    bool Leave();
    // Registers a stream to be flushed whenever the file's bytes are looked at by another.
    void Attach(FILE* stream);
    void Detach(FILE* stream);
    // Flushes every attached stream, so the file holds all that was written through any of them.
    void FlushAll();
    int Users() const { return m_users; }
    const std::string& Path() const { return m_path; }

    ssize_t Read(int64_t at, void* bytes, size_t count);
    // Writes all of bytes at `at`; false when it failed (a file to be replaced then keeps its old
    // content at the close).
    bool Write(int64_t at, const void* bytes, size_t count);
    int64_t Size();
    // Empties the file (as the handle's rewrite); false when it could not be.
    bool Empty();
    // This handle's writes failed: the file is not to replace the old one.
    void MarkFailed();
    // After a failed appending write: back to the length the file had before it, with a console line.
    void CutBack(int64_t length);

private:
    SharedFile() = default;
    bool OpenInPlace();
    bool ToReplacement(bool keepOld);
    friend std::string File_CurrentPath(const std::string& path);

    std::string m_path;
    int m_users = 0;
    bool m_inPlace = false; // appended to only: written in place
    int m_fd = -1;          // in place: the file itself; else m_whole's descriptor
    int m_error = 0;        // errno of the last failed write in place
    bool m_quiet = false;
    WholeFile m_whole;
    std::vector<FILE*> m_streams;
};

// The path whose bytes are path's file as written so far: the replacement being written while
// handles are open on it (their buffered bytes flushed into it first), else path itself.
std::string File_CurrentPath(const std::string& path);

// The whole of bytes as the new content of path (see WholeFile); report false leaves out the console
// line, for callers that give the failure their own way. Handles open on the path see it as written
// by one of them.
bool File_WriteWhole(const std::string& path, const void* bytes, size_t count, bool report = true);

// Whether a folder entry's name is one of WholeFile's temporary files.
bool File_IsPartialName(const char* name);
// Removes, in folder and every folder below it (links are not followed), the temporary files that no
// running writer holds: those a killed run left. Answers how many were removed.
int File_RemoveLeftPartials(const std::string& folder);

// Every temporary file WholeFile opens, every byte it writes, each sync (of the file, then of its
// folder) and the rename pass these hooks, as do the opening, writing and syncing of files appended
// to in place (null: the system's calls); tests make the disk full or
// read-only, or a step fail, with them.
struct FileWriteHooks {
    int (*open)(const char* path, int flags, mode_t mode) = nullptr;
    ssize_t (*write)(int fd, const void* bytes, size_t count) = nullptr;
    int (*sync)(int fd) = nullptr;
    int (*rename)(const char* from, const char* to) = nullptr;
};
void File_SetWriteHooks(const FileWriteHooks& hooks);
