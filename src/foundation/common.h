// Small helpers shared across the engine: string joining, the one pseudo-random generator, 8-/16-bit
// text copies, trimming, the message box captioned with the game's name, and the embedded images.
#pragma once

#include <cstdint>

// Joins the non-empty texts among the ten into the target block (grown with MemoryManager::ReAlloc)
// and answers the possibly moved block; the caller stores it in place of the old pointer. A text may
// be the target itself: it is read as it was before the call. With nothing to join, answers null and
// leaves the target alone.
char* ConcatStrings(char* target, const char* s1, const char* s2 = nullptr, const char* s3 = nullptr,
                    const char* s4 = nullptr, const char* s5 = nullptr, const char* s6 = nullptr,
                    const char* s7 = nullptr, const char* s8 = nullptr, const char* s9 = nullptr,
                    const char* s10 = nullptr);

// The process-wide WELL512 generator. It is seeded with 0 before the entry runs.
uint32_t Random_SetSeed(uint32_t seed);
uint32_t Random_Next();
double Random_Real(double x); // x * Random_Next() / 2^32: [0, x) for positive x
uint32_t Random_Int(int n);   // Random_Next() modulo |n|; 0 for n = 0
uint32_t Random_GetSeed();    // the last seed given

// Tracked, zero-terminated copies: each byte widened as a signed 8-bit value (0xE9 -> 0xFFE9), and
// back by keeping each unit's low byte. Null gives null.
uint16_t* AsciiToWide(const char* text);
char* WideToAscii(const uint16_t* text);

// *holder becomes text without leading and trailing bytes that are at most 32 as signed 8-bit values
// (controls, space, every byte from 0x80). A null text frees *holder and leaves it null.
void Trim(char** holder, const char* text);

// A message box captioned with the game's display name, with only an OK button.
int ShowMessage(const char* text);
void ShowMessage_SetCaption(const char* displayName); // the run state names the game
// Called before the box shows, so rendering can leave full screen first; null for nothing.
void ShowMessage_SetPrepareHook(void (*prepare)());
using ShowMessagePrepareHook = void (*)();
ShowMessagePrepareHook ShowMessage_PrepareHook();

// The table of images built into the program: a u32 count, then count pairs {u32 size, u32 offset}
// with offsets from the start of the block.
void EmbeddedImages_SetTable(const void* block);
const void* EmbeddedImages_GetData(int i); // null when i is out of range
uint32_t EmbeddedImages_GetSize(int i);    // 0 when i is out of range
// Hands image i's bytes (null and 0 when out of range) to the texture loader rendering installs.
void* EmbeddedImages_LoadTexture(int i);
using EmbeddedTextureLoader = void* (*)(const void* data, uint32_t size);
void EmbeddedImages_SetTextureLoader(EmbeddedTextureLoader loader);

void VCL_Shutdown();
