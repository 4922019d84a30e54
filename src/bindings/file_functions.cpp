// Text and binary files, the file system, registry, INI files, parameters, HTTP, JSON and zip.
//
// Every name a game gives goes through the path mapping: reads take the save area's copy first and the
// game's own file second; writes go only to the save area (or to files the player picked).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "bindings/family.h"
#include "bindings/file_routines.h"
#include "bindings/game_routines.h"
#include "bindings/registry.h"
#include "bindings/service_routines.h"
#include "data/file_handles.h"
#include "foundation/console.h"
#include "foundation/file_stream.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "script/error.h"

namespace {

// Carries out the text and binary file calls of scripts on two fixed tables of slots, and
// registers them in one table with routines from elsewhere. A script holds only a slot's index: an
// open call finds a free slot, maps the game's name to a path and fills the slot; later calls
// check the index and the slot's state before touching the file; a close resets the slot for
// reuse. Reading through a handle uses a LoadSaveFile, while writing and the older single-file
// calls use a FileStream. The path helpers choose between the save area's copy and the game's own
// file. InitFileFunctions closes whatever is open before it registers the rows.
constexpr int kFileSlots = 32; // handles 1 to 31; text slot 0 belongs to the older single-file functions
// Size of the stack buffer that File_MapWrite and File_MapRead hand to the path mapping.
constexpr int kPathArea = 2048;
constexpr int kOldLineLimit = 1024; // characters per call of the older line readers
constexpr const char* kMaximum = "Cannot open another file (maximum exceeded).";

// kClosed doubles as the mark of a free slot that FreeTextSlot looks for, so openers set the mode
// only once the file is in hand.
enum TextMode { kClosed = 0, kReading = 1, kWriting = 2 };

// The slot owns whichever pointer is set. A copy of the struct would share that pointer, so slots
// are passed by reference and released through Close.
struct TextSlot {
    int mode = kClosed;
    std::string name;
    LoadSaveFile* loaded = nullptr; // handles 1 to 31 reading
    FileStream* stream = nullptr;   // writing, and slot 0 in either mode
};

// Unlike a text slot this needs its own open flag, because mode 0 is a real mode here and cannot
// also mean closed.
struct BinarySlot {
    bool open = false;
    int mode = 0; // as given: 0 read, 1 write, any other read and write
    std::string name;
    std::string gameName; // what the game gave, for reopening
    LoadSaveFile* loaded = nullptr; // mode 0
    // Used in every mode but 0. While a slot is open exactly one of loaded and stream is set, and
    // the seek, size and position calls choose their branch by that.
    FileStream* stream = nullptr;
};

TextSlot g_text[kFileSlots];
// Handles start at 1 here too, so entry 0 is never handed out.
BinarySlot g_binary[kFileSlots];

// Openers call this on slots that are already free, so both releases also run with null pointers.
// Assigning an empty slot afterwards clears the pointers, so a second close does not release the
// same file again.
void Close(TextSlot& slot) {
    LoadSave_fclose(slot.loaded);
    delete slot.stream;
    slot = TextSlot{};
}

// The reset wipes gameName and mode as well, so anything still needed from the slot has to be read
// before this call.
void Close(BinarySlot& slot) {
    LoadSave_fclose(slot.loaded);
    delete slot.stream;
    slot = BinarySlot{};
}

// Callers are written to go on after this: they return null or -1, or leave the result as it
// stands.
void FileError(const char* message) { ReportRuntimeError(message, false); }

// The holder must live until the returned string is built, because ArgText is given it as storage
// for the text. A null becomes an empty string, which the path mapping then gets as the name.
std::string NameArg(int argc, VMValue* args, int i) {
    std::string holder;
    const char* name = ArgText(argc, args, i, &holder);
    return name ? name : "";
}

// An empty path, the mapping's refusal, and a failed open both come back as null, so callers need
// one test. The folders come first because a file cannot be created in a folder that is not there.
// The caller owns the stream.
FileStream* OpenForWriting(const std::string& path, const char* mode) {
    if (path.empty()) return nullptr;
    LoadSave_CreateParentFolders(path.c_str());
    return FileStream::Open(LoadSave_ResolveCase(path), mode);
}

// ---- text files ------------------------------------------------------------------------------------

int FreeTextSlot() {
    // The slot is found but not reserved: it stays closed until the opener sets its mode, so an
    // open that fails later has nothing to undo. With handles 1 to 31 all taken the answer is -1.
    for (int i = 1; i < kFileSlots; ++i)
        if (g_text[i].mode == kClosed) return i;
    FileError(kMaximum);
    return -1;
}

// The range is tested before the table is indexed, so the -1 of a failed open ends in the error
// and not in a read outside the array. Handle 0 is refused too, which keeps the older functions'
// file out of reach of the handle calls.
TextSlot* TextReader(int argc, VMValue* args) {
    int h = ArgRound(argc, args, 0);
    if (h >= 1 && h < kFileSlots && g_text[h].mode == kReading && g_text[h].loaded) return &g_text[h];
    FileError("File is not opened for reading.");
    return nullptr;
}

// A handle opened for reading fails the mode test here, just as a writing one fails it in
// TextReader.
TextSlot* TextWriter(int argc, VMValue* args) {
    int h = ArgRound(argc, args, 0);
    if (h >= 1 && h < kFileSlots && g_text[h].mode == kWriting && g_text[h].stream) return &g_text[h];
    FileError("File not opened for writing.");
    return nullptr;
}

// Takes over the file: from here on the slot's Close releases it. The result changes from the
// preset -1 to the handle only at the end.
void OpenLoaded(VMValue& result, LoadSaveFile* file, int slot, const std::string& name) {
    Close(g_text[slot]);
    g_text[slot].loaded = file;
    g_text[slot].name = name;
    g_text[slot].mode = kReading;
    ReturnReal(result, slot);
}

QV_BUILTIN(F_FileTextOpenRead) {
    // Preset to failure, so that each early return below already answers -1.
    ReturnReal(result, -1);
    int slot = FreeTextSlot();
    if (slot < 0) return;
    // The argument must already be a string with text behind it. Other kinds are refused with a
    // console line, and args[0].str is read only after the kind is known.
    if (!ArgKindIs(argc, args, 0, VALUE_STRING) || !args[0].str) {
        g_MainConsole->Output("ERROR!!! :: wrong type for filename\n");
        return;
    }
    const char* name = args[0].str;
    std::string path = File_ReadName(name);
    // Empty means that the file is in neither place. There is no path to print yet, so the message
    // shows the name as the game gave it; the next failure prints the mapped path.
    if (path.empty()) {
        g_MainConsole->Output("ERROR!!! :: Failed to open file: %s\n", name);
        return;
    }
    LoadSaveFile* file = LoadSave_OpenLoaded(path.c_str(), true);
    if (!file) {
        g_MainConsole->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return;
    }
    OpenLoaded(result, file, slot, path);
}

// The string's bytes stand in for a file, so the reading, end tests and closing of this handle go
// through the same slot code as for a file from disk.
QV_BUILTIN(F_FileTextOpenFromString) {
    ReturnReal(result, -1);
    int slot = FreeTextSlot();
    if (slot < 0) return;
    std::string text = NameArg(argc, args, 0);
    OpenLoaded(result, LoadSave_OpenBytes(text.data(), static_cast<int>(text.size()), false), slot,
               "FileFromString");
}

// Writing slots: a failed open takes no slot, so no slot is ever marked open without a stream.
void OpenTextWriter(VMValue& result, int argc, VMValue* args, bool append) {
    ReturnReal(result, -1);
    int slot = FreeTextSlot();
    if (slot < 0) return;
    std::string name = NameArg(argc, args, 0);
    std::string path = File_MapWrite(name.c_str());
    if (path.empty()) return;
    // Appending has to extend the game's own file, so a shipped one is copied over first. If that
    // fails the call ends with -1: a new, empty file in the save area would hide the shipped one
    // from every later read.
    if (append && !File_CopyShippedToSaveArea(name.c_str())) return;
    if (!append) g_MainConsole->Output("Output file is %s\n", path.c_str());
    FileStream* stream = OpenForWriting(path, append ? "a+" : "w");
    if (!stream) return;
    // The slot is touched only now that the stream exists, and its mode is set after the stream
    // and name are in place.
    Close(g_text[slot]);
    g_text[slot].stream = stream;
    g_text[slot].name = path;
    g_text[slot].mode = kWriting;
    ReturnReal(result, slot);
}

QV_BUILTIN(F_FileTextOpenWrite) { OpenTextWriter(result, argc, args, false); }
QV_BUILTIN(F_FileTextOpenAppend) { OpenTextWriter(result, argc, args, true); }

QV_BUILTIN(F_FileTextClose) {
    int h = ArgRound(argc, args, 0);
    // Only the range is checked. Closing a handle in range that is already closed passes without
    // an error, since Close accepts a free slot.
    if (h < 1 || h >= kFileSlots) {
        FileError("Trying to close unexisting text file.");
        return;
    }
    Close(g_text[h]);
}

// The bytes from the position up to the next CR or LF, which stays unread; with throughLf, everything
// up to and including the next LF.
std::string ReadLoadedLine(LoadSaveFile* file, bool throughLf) {
    // The position lives in the file's buffer, so successive calls carry on from each other. With
    // "ab\r\ncd", a call without throughLf returns "ab" and stops at position 2; a call with it
    // then returns "\r\n" and stops at 4, the start of "cd".
    IBuffer* b = file->buffer;
    std::string line;
    while (b->m_Position >= 0 && b->m_Position < b->m_Size) {
        uint8_t c = b->m_pData[b->m_Position];
        // Tested before the position moves on, which is what leaves the line end unread.
        if (!throughLf && (c == '\r' || c == '\n')) break;
        ++b->m_Position;
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return line;
}

// Repeating this call does not move to the next line: once at a line end it returns an empty text
// until F_FileTextReadln passes the LF. The end of the file gives an empty text as well.
QV_BUILTIN(F_FileTextReadString) {
    if (TextSlot* s = TextReader(argc, args)) ReturnText(result, ReadLoadedLine(s->loaded, false));
}

QV_BUILTIN(F_FileTextReadln) {
    if (TextSlot* s = TextReader(argc, args)) ReturnText(result, ReadLoadedLine(s->loaded, true));
}

QV_BUILTIN(F_FileTextReadReal) {
    if (TextSlot* s = TextReader(argc, args)) {
        // Starts at 0 so that the script gets 0 if the read stores nothing.
        double value = 0;
        LoadSave_freadreal(s->loaded, &value);
        ReturnReal(result, value);
    }
}

// With a bad handle the error is reported and the result stays as the caller preset it; the other
// reading calls do the same.
QV_BUILTIN(F_FileTextEof) {
    if (TextSlot* s = TextReader(argc, args)) ReturnReal(result, LoadSave_feof(s->loaded) ? 1 : 0);
}

QV_BUILTIN(F_FileTextEoln) {
    if (TextSlot* s = TextReader(argc, args)) ReturnReal(result, LoadSave_feoln(s->loaded) ? 1 : 0);
}

// A file written whole changes at its close: the writes wait in the stream's buffer, and every other
// way of reading the file flushes them first. An appending stream writes each call through.
QV_BUILTIN(F_FileTextWriteString) {
    if (TextSlot* s = TextWriter(argc, args)) {
        // No line end is added; a script ends the line with F_FileTextWriteln.
        s->stream->Write(NameArg(argc, args, 1));
    }
}

QV_BUILTIN(F_FileTextWriteReal) {
    if (TextSlot* s = TextWriter(argc, args)) {
        // %g keeps six significant digits: 3.14159265 is written as "3.14159 " and 1234567 as
        // "1.23457e+06 ". The trailing space keeps numbers written one after another apart.
        s->stream->Printf("%g ", ArgReal(argc, args, 1));
    }
}

QV_BUILTIN(F_FileTextWriteln) {
    if (TextSlot* s = TextWriter(argc, args)) {
        s->stream->Write("\n", 1);
    }
}

// ---- the older single-file functions (text slot 0) ------------------------------------------------

TextSlot& g_single = g_text[0];

// The file open before is closed first, even when the new one then cannot be opened; the slot is
// then left closed and later calls report an error. The path must not refer to g_single.name,
// which that close clears.
void OpenSingle(const std::string& path, const char* mode, int slotMode) {
    Close(g_single);
    if (path.empty()) return;
    // Reading opens directly, so a missing file does not cause folders to be made.
    FileStream* stream = slotMode == kReading ? FileStream::Open(LoadSave_ResolveCase(path), mode)
                                              : OpenForWriting(path, mode);
    if (!stream) return;
    g_single.stream = stream;
    g_single.name = path;
    g_single.mode = slotMode;
}

QV_BUILTIN(F_FileOpenRead) { OpenSingle(File_ReadName(NameArg(argc, args, 0).c_str()), "rt", kReading); }

QV_BUILTIN(F_FileOpenWrite) { OpenSingle(File_MapWrite(NameArg(argc, args, 0).c_str()), "w+", kWriting); }

QV_BUILTIN(F_FileOpenAppend) {
    std::string name = NameArg(argc, args, 0);
    std::string path = File_MapWrite(name.c_str());
    // A failed copy clears the path instead of returning, so that OpenSingle still closes the file
    // open before, as it does for other failed opens.
    if (!path.empty() && !File_CopyShippedToSaveArea(name.c_str())) path.clear();
    OpenSingle(path, "a+", kWriting);
}

QV_BUILTIN(F_FileClose) { Close(g_single); }

// The wording comes from the caller because the end test and the read calls phrase the same error
// differently.
FileStream* SingleReader(const char* message) {
    if (g_single.mode == kReading && g_single.stream) return g_single.stream;
    FileError(message);
    return nullptr;
}

FileStream* SingleWriter() {
    if (g_single.mode == kWriting && g_single.stream) return g_single.stream;
    FileError("File not opened for writing.");
    return nullptr;
}

QV_BUILTIN(F_FileEof) {
    if (FileStream* f = SingleReader("File is not opened for reading.")) ReturnReal(result, f->AtEnd() ? 1 : 0);
}

// Up to the limit's worth of characters, stopping after a line end: an LF kept with keepLf, a CR or
// LF left out without it.
void ReadOldLine(VMValue& result, bool keepLf) {
    FileStream* f = SingleReader("File not opened for reading.");
    if (!f) return;
    std::string line;
    // The limit counts the characters kept. A line of 1500 characters takes two calls: the first
    // returns 1024, the second the remaining 476 and stops at the line end.
    while (static_cast<int>(line.size()) < kOldLineLimit) {
        int c = f->Get();
        // Get has already moved past the character, so a line end left out of the text is still
        // used up. ReadLoadedLine, by contrast, leaves it for the next call.
        if (c == EOF || (!keepLf && (c == '\r' || c == '\n'))) break;
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    ReturnText(result, line);
}

QV_BUILTIN(F_FileReadString) { ReadOldLine(result, false); }
QV_BUILTIN(F_FileReadln) { ReadOldLine(result, true); }

QV_BUILTIN(F_FileReadReal) {
    if (FileStream* f = SingleReader("File not opened for reading.")) {
        double value = 0;
        f->ReadReal(&value);
        ReturnReal(result, value);
    }
}

QV_BUILTIN(F_FileWriteString) {
    if (FileStream* f = SingleWriter()) {
        f->Write(NameArg(argc, args, 0));
    }
}

QV_BUILTIN(F_FileWriteReal) {
    if (FileStream* f = SingleWriter()) {
        // Right-aligned in ten characters with four decimals: 3.5 becomes "3.5000" behind four
        // spaces. The width is a minimum, so 123456.5 takes the 11 characters it needs.
        f->Printf("%10.4f", ArgReal(argc, args, 0));
    }
}

QV_BUILTIN(F_FileWriteln) {
    if (FileStream* f = SingleWriter()) {
        f->Write("\n", 1);
    }
}

// ---- binary files ----------------------------------------------------------------------------------

bool ReadsAndWrites(int mode) { return mode != 0 && mode != 1; }

// Opens the slot's file by its game name in the slot's mode. Writing modes always work on the save
// area's copy: a file that exists only beside the game is copied there first, so it stays untouched.
bool OpenBinary(BinarySlot& slot) {
    // The caller must have set gameName and mode already. The pointer stays good because nothing
    // here changes gameName.
    const char* name = slot.gameName.c_str();
    if (slot.mode == 0) {
        std::string path = File_ReadName(name);
        slot.loaded = path.empty() ? nullptr : LoadSave_OpenLoaded(path.c_str(), false);
        return slot.loaded != nullptr;
    }
    std::string path = File_MapWrite(name);
    if (path.empty()) return false;
    // Mode 1 starts from an empty file, so there is no need to bring the shipped bytes over first.
    if (slot.mode == 1) {
        slot.stream = OpenForWriting(path, "wb");
    } else if (File_CopyShippedToSaveArea(name)) {
        // Only a file that is not there starts empty: one that cannot be copied for updating (a full
        // disk, no right to read it) is left as it is.
        std::string resolved = LoadSave_ResolveCase(path);
        // This mode opens only a file that exists and keeps its bytes, which is why a missing file
        // needs the second open below.
        slot.stream = FileStream::Open(resolved, "r+b");
        struct stat st;
        // The order matters: errno says something about this path only after lstat has failed.
        // lstat does not follow links, so a link whose target is gone counts as present and is not
        // replaced by an empty file.
        if (!slot.stream && ::lstat(resolved.c_str(), &st) != 0 && errno == ENOENT)
            slot.stream = OpenForWriting(path, "w+b");
    }
    return slot.stream != nullptr;
}

QV_BUILTIN(F_FileBinOpen) {
    ReturnReal(result, -1);
    int h = 1;
    while (h < kFileSlots && g_binary[h].open) ++h;
    // The loop ran off the end: handles 1 to 31 are all open. This test must come before the table
    // is indexed.
    if (h == kFileSlots) {
        FileError(kMaximum);
        return;
    }
    BinarySlot& slot = g_binary[h];
    // Has to come before the two assignments below, since it would wipe them.
    Close(slot);
    slot.gameName = NameArg(argc, args, 0);
    slot.mode = ArgRound(argc, args, 1);
    std::string readName = File_ReadName(slot.gameName.c_str());
    slot.name = readName.empty() ? File_MapWrite(slot.gameName.c_str()) : readName;
    if (!OpenBinary(slot)) {
        g_MainConsole->Output("Error opening binary file %s\n", slot.gameName.c_str());
        // Clears the name and mode stored above, so a failed open leaves the slot as free as it
        // was.
        Close(slot);
        return;
    }
    slot.open = true;
    ReturnReal(result, h);
}

// The open flag alone decides, so this accepts slots of every mode; a caller that needs reading or
// writing must check for that itself.
BinarySlot* OpenBinarySlot(int argc, VMValue* args, const char* message) {
    int h = ArgRound(argc, args, 0);
    if (h >= 1 && h < kFileSlots && g_binary[h].open) return &g_binary[h];
    FileError(message);
    return nullptr;
}

// Empties the file. A slot that writes empties its own copy, which still replaces the file only at
// the close, so nothing reaches the disk in between; a slot read from a loaded copy is reopened by its
// name for writing.
QV_BUILTIN(F_FileBinRewrite) {
    BinarySlot* slot = OpenBinarySlot(argc, args, "Trying to rewrite unopened file.");
    if (!slot) return;
    if (slot->stream) {
        if (!slot->stream->Rewrite()) {
            Close(*slot); // the copy could not be emptied: the old file stays, and the close says so
            ReturnReal(result, -1);
            return;
        }
    } else {
        LoadSave_fclose(slot->loaded);
        // Cleared at once, because the Close on the failure path below would otherwise release the
        // same file a second time.
        slot->loaded = nullptr;
        slot->stream = OpenForWriting(File_MapWrite(slot->gameName.c_str()), "w+b");
        if (!slot->stream) {
            Close(*slot);
            ReturnReal(result, -1);
            return;
        }
    }
    // From here on the slot only writes: a slot opened for reading and writing gives up its
    // reading, and F_FileBinReadByte reports an error on it.
    slot->mode = 1;
}

QV_BUILTIN(F_FileBinClose) {
    if (BinarySlot* slot = OpenBinarySlot(argc, args, "Trying to close unopened file.")) Close(*slot);
}

QV_BUILTIN(F_FileBinSeek) {
    BinarySlot* slot = OpenBinarySlot(argc, args, "File is not opened.");
    if (!slot) return;
    int position = ArgRound(argc, args, 1);
    if (slot->loaded)
        LoadSave_fseek(slot->loaded, position, 0);
    else
        slot->stream->Seek(position);
}

QV_BUILTIN(F_FileBinSize) {
    if (BinarySlot* slot = OpenBinarySlot(argc, args, "File is not opened."))
        ReturnReal(result, slot->loaded ? slot->loaded->buffer->m_Size : static_cast<double>(slot->stream->Size()));
}

QV_BUILTIN(F_FileBinPosition) {
    if (BinarySlot* slot = OpenBinarySlot(argc, args, "File is not opened."))
        ReturnReal(result, slot->loaded ? LoadSave_ftell(slot->loaded) : static_cast<double>(slot->stream->Tell()));
}

QV_BUILTIN(F_FileBinReadByte) {
    BinarySlot* slot = OpenBinarySlot(argc, args, "File is not opened.");
    if (!slot) return;
    // EOF is negative, so it cannot be confused with a byte from 0 to 255. It stays in place at
    // the end of a loaded file and for a slot in mode 1, and both end in the same error.
    int byte = EOF;
    if (slot->loaded) {
        IBuffer* b = slot->loaded->buffer;
        if (b->m_Position >= 0 && b->m_Position < b->m_Size) byte = b->m_pData[b->m_Position++];
    } else if (ReadsAndWrites(slot->mode)) {
        byte = slot->stream->Get();
    }
    if (byte == EOF) {
        FileError("Error reading byte.");
        return;
    }
    ReturnReal(result, byte);
}

QV_BUILTIN(F_FileBinWriteByte) {
    BinarySlot* slot = OpenBinarySlot(argc, args, "File is not opened.");
    // A slot opened in mode 0 has no stream, so a write to it is ignored without an error.
    if (!slot || !slot->stream) return;
    // Only the low eight bits are kept: 256 is written as 0 and -1 as 255.
    char byte = static_cast<char>(ArgRound(argc, args, 1) & 0xFF);
    slot->stream->Write(&byte, 1);
}

// Registration follows this order and the position decides the function id, so inserting or moving
// a row shifts the ids of the rows after it. WholeSave wraps routines that may have to finish a
// file, such as closes and opens that copy a shipped file first. The table needs static storage
// because RegisterFamily takes it as a template argument by reference.
constexpr BuiltinEntry kFileFunctions[] = {
    {"file_bin_open", 2, WholeSave<F_FileBinOpen>},
    {"file_bin_rewrite", 1, WholeSave<F_FileBinRewrite>},
    {"file_bin_close", 1, WholeSave<F_FileBinClose>},
    {"file_bin_position", 1, F_FileBinPosition},
    {"file_bin_size", 1, F_FileBinSize},
    {"file_bin_seek", 2, F_FileBinSeek},
    {"file_bin_read_byte", 1, F_FileBinReadByte},
    {"file_bin_write_byte", 2, F_FileBinWriteByte},
    {"file_text_open_from_string", 1, F_FileTextOpenFromString},
    {"file_text_open_read", 1, F_FileTextOpenRead},
    {"file_text_open_write", 1, F_FileTextOpenWrite},
    {"file_text_open_append", 1, WholeSave<F_FileTextOpenAppend>},
    {"file_text_close", 1, WholeSave<F_FileTextClose>},
    {"file_text_read_string", 1, F_FileTextReadString},
    {"file_text_read_real", 1, F_FileTextReadReal},
    {"file_text_readln", 1, F_FileTextReadln},
    {"file_text_eof", 1, F_FileTextEof},
    {"file_text_eoln", 1, F_FileTextEoln},
    {"file_text_write_string", 2, F_FileTextWriteString},
    {"file_text_write_real", 2, F_FileTextWriteReal},
    {"file_text_writeln", 1, F_FileTextWriteln},
    {"file_open_read", 1, F_FileOpenRead},
    {"file_open_write", 1, F_FileOpenWrite},
    {"file_open_append", 1, WholeSave<F_FileOpenAppend>},
    {"file_close", 0, WholeSave<F_FileClose>},
    {"file_read_string", 0, F_FileReadString},
    {"file_read_real", 0, F_FileReadReal},
    {"file_readln", 0, F_FileReadln},
    {"file_eof", 0, F_FileEof},
    {"file_write_string", 1, F_FileWriteString},
    {"file_write_real", 1, F_FileWriteReal},
    {"file_writeln", 0, F_FileWriteln},
    {"file_exists", 1, F_FileExists},
    {"file_delete", 1, F_FileDelete},
    {"file_rename", 2, F_FileRename},
    {"file_copy", 2, WholeSave<F_FileCopy>},
    {"directory_exists", 1, F_DirectoryExists},
    {"directory_create", 1, F_DirectoryCreate},
    {"directory_destroy", 1, F_DirectoryDestroy},
    {"file_find_first", 2, F_FileFindFirst},
    {"file_find_next", 0, F_FileFindNext},
    {"file_find_close", 0, F_FileFindClose},
    {"file_attributes", 2, F_FileAttributes},
    {"filename_name", 1, F_FilenameName},
    {"filename_path", 1, F_FilenamePath},
    {"filename_dir", 1, F_FilenameDir},
    {"filename_drive", 1, F_FilenameDrive},
    {"filename_ext", 1, F_FilenameExt},
    {"filename_change_ext", 2, F_FilenameChangeExt},
    {"execute_program", 3, F_ExecuteProgram},
    {"execute_shell", 2, F_ExecuteShell},
    {"parameter_count", 0, F_ParameterCount},
    {"parameter_string", 1, F_ParameterString},
    {"environment_get_variable", 1, F_EnvironmentGetVariable},
    {"registry_write_string", 2, F_RegistryWriteString},
    {"registry_write_real", 2, F_RegistryWriteReal},
    {"registry_read_string", 1, F_RegistryReadString},
    {"registry_read_real", 1, F_RegistryReadReal},
    {"registry_exists", 1, F_RegistryExists},
    {"registry_write_string_ext", 3, F_RegistryNothing},
    {"registry_write_real_ext", 3, F_RegistryNothing},
    {"registry_read_string_ext", 2, F_RegistryReadStringExt},
    {"registry_read_real_ext", 2, F_RegistryNothing},
    {"registry_exists_ext", 2, F_RegistryNothing},
    {"registry_set_root", 1, F_RegistryNothing},
    {"ini_open_from_string", 1, F_IniOpenFromString},
    {"ini_open", 1, F_IniOpen},
    {"ini_close", 0, WholeSave<F_IniClose>},
    {"ini_read_string", 3, F_IniReadString},
    {"ini_read_real", 3, F_IniReadReal},
    {"ini_write_string", 3, F_IniWriteString},
    {"ini_write_real", 3, F_IniWriteReal},
    {"ini_key_exists", 2, F_IniKeyExists},
    {"ini_section_exists", 1, F_IniSectionExists},
    {"ini_key_delete", 2, F_IniKeyDelete},
    {"ini_section_delete", 1, F_IniSectionDelete},
    {"http_post_string", 2, F_HttpPostString},
    {"http_get", 1, F_HttpGet},
    {"http_get_file", 2, F_HttpGetFile},
    {"http_request", 4, F_HttpRequest},
    {"json_encode", 1, WholeSave<F_JsonEncode>},
    {"json_decode", 1, F_JsonDecode},
    {"zip_unzip", 2, WholeSave<F_ZipUnzip>},
};

} // namespace

// A null name is mapped like an empty one. The buffer is read back as a C string, so the mapping
// must leave it terminated, and empty when it refuses the name.
std::string File_MapWrite(const char* name) {
    char area[kPathArea];
    LoadSave_MapWritePath(area, sizeof area, name ? name : "");
    return area;
}

// Only maps the name; whether a file stands there is for the caller to find out, as File_ReadName
// does.
std::string File_MapRead(const char* name) {
    char area[kPathArea];
    LoadSave_MapReadPath(area, sizeof area, name ? name : "");
    return area;
}

std::string File_ReadName(const char* name) {
    // The order is the rule: once a game has written its own copy, that copy hides the shipped
    // file, and deleting it brings the shipped one back into view.
    if (LoadSave_SaveFileExists(name)) return File_MapWrite(name);
    if (LoadSave_BundleFileExists(name)) return File_MapRead(name);
    return "";
}

bool File_CopyShippedToSaveArea(const char* name) {
    // With the file in neither place this is also true, so that callers go on and create a new
    // one. Only a shipped file without a copy reaches the code below.
    if (LoadSave_SaveFileExists(name) || !LoadSave_BundleFileExists(name)) return true;
    int size = 0;
    void* bytes = LoadSave_ReadBundleFile(name, &size);
    if (!bytes) return false;
    // The result is kept until the bytes are freed, so they are released whether or not the write
    // worked.
    bool copied = LoadSave_WriteSaveFile(name, bytes, size);
    MemoryManager::Free(bytes);
    return copied;
}

void CloseAllFiles() {
    // Starts at entry 0, so the file of the older single-file functions is closed as well.
    for (TextSlot& slot : g_text) {
        // The stream is closed explicitly first because the delete inside Close cannot pass this
        // argument on.
        if (slot.stream) slot.stream->Close(true);
        Close(slot);
    }
    for (BinarySlot& slot : g_binary) {
        if (slot.stream) slot.stream->Close(true);
        Close(slot);
    }
}

void InitFileFunctions() {
    CloseAllFiles();
    RegisterFamily<kFileFunctions>();
}
