// Files the engine writes for a game (the save area above all) are replaced whole or not at all: the
// bytes go to a temporary file beside the target, reach the disk, are renamed over it, and the folder
// is synced so that the rename itself survives a power cut. A full or read-only disk leaves the old
// file byte for byte as it was, and a console line says so. Files appended to are the exception
// (SharedFile): they grow in place, and a write that fails is taken back.
//
// Temporary files are named ".qvpart~<process id>.<n>", a name that FAT, exFAT and NTFS take as well
// as Linux's own file systems. Names beginning with ".qvpart~" (in any case) are kept for them: the
// path mapping refuses a game name that has one, and so do the writers. Listings leave them out, and a
// start removes those a killed run left, of this spelling and of the older "\qvpart.<pid>.<n>".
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
    bool Fail(const std::string& what);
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
    // failed; the others answer true. A handle that ends with the run (atRunEnd) rather than by the
    // game's close leaves a file whose writing a quit request cut (File_MarkWritesCut) as it was before:
    // its replacement is thrown away, with a console line naming it.
    bool Leave(bool atRunEnd = false);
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
    // A quit request ended the run while this file was open: what it holds is what the quit cut.
    void MarkCut() { m_cut = !m_inPlace; }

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
    // Replaced whole and open when a quit request ended the run, not emptied since: the run's end
    // leaves the old file.
    bool m_cut = false;
    WholeFile m_whole;
    std::vector<FILE*> m_streams;
};

// A quit request ended the run (its end events are about to run): every file open for writing now,
// to be replaced whole, holds what the quit cut. One the end events close (or empty and write again)
// is theirs; one still open when the run ends keeps its old self (SharedFile::Leave). Files appended
// to in place keep the lines written, as after a crash.
void File_MarkWritesCut();

// The path whose bytes are path's file as written so far: the replacement being written while
// handles are open on it (their buffered bytes flushed into it first), else path itself.
std::string File_CurrentPath(const std::string& path);

// The whole of bytes as the new content of path (see WholeFile); report false leaves out the console
// line, for callers that give the failure their own way. Handles open on the path see it as written
// by one of them.
bool File_WriteWhole(const std::string& path, const void* bytes, size_t count, bool report = true);

// Whether a folder entry's name is one of WholeFile's temporary files (either spelling).
bool File_IsPartialName(const char* name);
// Whether a name (a path: any of its parts) is one kept for the temporary files.
bool File_IsReservedName(const std::string& name);
// The start of the kept names, ".qvpart~".
const char* File_ReservedPrefix();
// read(2), an interrupted call tried again 100 times in a row at most (-1 with EINTR then).
ssize_t File_ReadSome(int fd, void* bytes, size_t count);
// Removes, in folder and every folder below it (links are not followed), the temporary files that no
// running writer holds: those a killed run left. Answers how many were removed.
int File_RemoveLeftPartials(const std::string& folder);

// Every temporary file WholeFile opens, every byte it writes, each sync (of the file, then of its
// folder) and the rename pass these hooks, as do the opening, writing and syncing of files appended
// to in place, and the reads of an old file copied in (null: the system's calls); tests make the disk
// full, read-only, slow or refusing some names, or a step fail, with them. A write or read answering
// EINTR is tried again 100 times in a row at most, then fails as any failed write does.
struct FileWriteHooks {
    int (*open)(const char* path, int flags, mode_t mode) = nullptr;
    ssize_t (*write)(int fd, const void* bytes, size_t count) = nullptr;
    int (*sync)(int fd) = nullptr;
    int (*rename)(const char* from, const char* to) = nullptr;
    ssize_t (*read)(int fd, void* bytes, size_t count) = nullptr;
};
void File_SetWriteHooks(const FileWriteHooks& hooks);
