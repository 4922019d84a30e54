// File handles of the script's text and binary file functions: the whole file lives in a grow buffer
// from open to close, and a handle opened for writing puts it back into the save area on close.
#pragma once

#include <cstdint>

#include "data/buffer.h"

struct LoadSaveFile {
    Buffer_Standard* buffer; // kind grow, alignment 1
    bool textMode;
    char* name; // tracked copy, kept only for writing back
    bool writeBack;
};

// Mode letters in any order: t text, r read, w write, a append (read, write, start at the end), + write.
// Reads look beside the game first, then in the save area. Null when nothing was read and the mode
// does not write.
LoadSaveFile* LoadSave_fopen(const char* name, const char* mode);
// The whole file at a final (already mapped) path, read only; in text mode a UTF-8 mark at the start
// is stepped over. Null when it cannot be read.
LoadSaveFile* LoadSave_OpenLoaded(const char* path, bool text);
// A read-only handle over a copy of the bytes.
LoadSaveFile* LoadSave_OpenBytes(const void* bytes, int size, bool text);
void LoadSave_fclose(LoadSaveFile* file);
int LoadSave_ftell(LoadSaveFile* file);
// Origin 0 start, 1 current, 2 end; any other origin changes nothing. Answers the position.
int LoadSave_fseek(LoadSaveFile* file, int offset, int origin);
bool LoadSave_feof(LoadSaveFile* file);
bool LoadSave_feoln(LoadSaveFile* file);
// The byte at the position; at the end 0xFF (the position still moves on).
int LoadSave_fgetc(LoadSaveFile* file);
// Skips white space and reads a C-syntax number; answers the characters used (0 when none).
int LoadSave_freadreal(LoadSaveFile* file, double* out);
int LoadSave_fread(void* dest, int size, int count, LoadSaveFile* file);
int LoadSave_fwrite(const void* src, int size, int count, LoadSaveFile* file);
// Formats and writes, turning lone LF into CR LF. Answers the length written.
int LoadSave_fprintf(LoadSaveFile* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
