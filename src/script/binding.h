// The bytecode chunks of the game image (CODE, STRG, VARI, FUNC) and their binding at load time:
// every variable and function name is resolved once and its id written into the operands of the
// instructions that use it, along each name's reference chain.
//
// The image is the game data file held whole in writable memory; all offsets in these chunks are
// byte offsets from its start, 0 meaning none. Offsets, counts and chains that leave the image (or,
// for references, the code) fail the load with an "Error on load" report instead of being followed.
#pragma once

#include <cstddef>
#include <cstdint>

void Code_SetImage(uint8_t* base, size_t size);
uint8_t* Code_ImageBase();
size_t Code_ImageSize();
// The zero-terminated text at an image offset; null for 0 or for a text that leaves the image.
const char* Image_String(uint32_t offset);

extern bool g_CompiledCode; // the game carries a CODE chunk

// Code entries of the CODE chunk: name and bytecode span; false outside the table.
int Code_EntryCount();
bool Code_Entry(int index, const char** name, uint8_t** bytes, int* length);

// STRG texts by index (null outside the table).
int Code_StringCount();
const char* Code_String(int index);

// String constants of code compiled at run time: the same text always gets the same index, from
// kRuntimeStringBase up, and Code_String answers it. Kept for the whole process.
constexpr int kRuntimeStringBase = 0x40000000;
int Code_AddRuntimeString(const char* text);

// The first and the main pass over one chunk, as the game data walk hands them over.
// tag is the chunk's four characters; payload lies inside the image.
bool Binding_FirstPass(const char* tag, uint8_t* payload, uint32_t length);
bool Binding_MainPass(const char* tag, uint8_t* payload, uint32_t length);

bool VARI_Load(uint8_t* payload, uint32_t length);
bool FUNC_Load(uint8_t* payload, uint32_t length);

// Proves every code body before any can run (after both passes: binding writes into the bodies).
// A body that fails gets the load's error report, naming the code and the offset.
bool Binding_VerifyCode();

// Forgets the image and the tables (a new load, or tests).
void Binding_Reset();
