// The built-in variable table: the rows every game sees (x, room, score, argument0 ...), registered
// in a fixed order because a row's index is the variable's id.
#pragma once

#include <cstdint>

#include "foundation/maths.h"
#include "script/value.h"

// Empties the table, then registers the instance rows, the global rows and the platform rows (206);
// the settings the built-ins keep for a game (working directory, time zone, transitions) go back to
// their start. Called at every run's start-up.
void InitVariables();
void InitInstanceVariables(); // 84 rows
void InitGlobalVariables();   // 116 rows, then InitNuboVariables
void InitNuboVariables();     // 6 rows

// Diagnostic: writes "vnames.txt" in the current directory, one row name per line (CR LF), a star
// after the name of a read-only row. Nothing when the file cannot be made.
void Variable_BuiltIn_DumpNames();

// The working directory as games see it: the game file's folder with its final separator, or "" when
// the game path has none. Set once per run; logs the folder.
void InitWorkingDirectory();
const char* WorkingDirectory();

// The time zone of the date functions and the current_ variables: UTC when set, else local time.
extern bool g_DateUseUtc;

// Conversions shared by the variable setters.
// Narrowed to single precision first, then rounded.
int32_t NarrowRound(double value);
double Narrow(double value);
// The four truth tests: (a) rounded >= 1, (b) rounded != 0, (c) >= 0.5, (d) > 0.5.
bool TruthA(double value);
bool TruthB(double value);
bool TruthC(double value);
bool TruthD(double value);
// A written value's text: null for anything but a string.
const char* ValueText(const VMValue& value);
// A slot array's index: packed indices 0 .. count - 1 as they are, anything else slot 0.
int SlotIndex(int packedIndex, int count);

// Getter outputs: the old contents are freed first.
void OutReal(VMValue* out, double value);
void OutString(VMValue* out, const char* text); // null gives the empty string
