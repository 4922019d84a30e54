// The high-score table: ten named scores, best first, kept in "hiscore.dat" in the save area. Read
// when the game loads; written back at shutdown only when a score was added.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kHighScoreRows = 10;

void HighScore_Init();
// Every row ("<nobody>", 0); the changed flag stays as it is.
void HighScore_Clear();
// The name cleared rows take (null: none); "<nobody>" until the game sets another.
void HighScore_SetEmptyName(const char* name);
void HighScore_Add(const char* name, int32_t value);
// Rows 1 to 10; other rows give 0, null and nothing.
int32_t HighScore_GetValue(int row);
const char* HighScore_GetName(int row); // null: a row without a name
void HighScore_SetRow(int row, const char* name, int32_t value);
bool HighScore_Changed();

// The file's bytes, and the table filled from them (false: not a table file, nothing changed).
std::vector<uint8_t> HighScore_Encode();
bool HighScore_Load(const uint8_t* bytes, size_t size);
void HighScore_LoadFile();
void HighScore_SaveIfChanged();
