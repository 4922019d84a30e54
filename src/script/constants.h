// Named constants of the script language: the built-in and platform ones, the game's own from the
// options chunk and those of extension packages. The newest entry of a name wins every lookup.
#pragma once

#include "script/value.h"

void AddConstant(const char* name, const VMValue* value);
void AddRealConstant(const char* name, double value);
void AddStringConstant(const char* name, const char* text);

// Newest to oldest, ASCII case-insensitive; null when absent.
VMValue* FindConstant(const char* name);
// Asset names first (object, sprite, sound, audio asset, background, path, font, timeline, script,
// room), then the table newest to oldest, case-sensitive.
bool ResolveConstantName(const char* name, VMValue* out);

class CInstance;

// A valid name is defined with the value of its text (see Code_Constant_Evaluate), 0 when the text
// is missing or fails; an invalid name shows a message box and defines nothing.
bool Code_Constant_Define(const char* name, const char* valueText);
// The text compiled as an expression under "Constant.%d" and run with a fresh instance as self and
// other; false (out unchanged) when it does not compile or fails while it runs.
bool Code_Constant_Evaluate(const char* text, VMValue* out);
// The fresh instances of the evaluation; installed by the runtime.
void Constant_SetInstanceFactory(CInstance* (*make)(), void (*dispose)(CInstance*));
bool Constant_HasInstanceFactory();
bool Code_Constant_Prepare();
void RegisterBuiltinConstants();
void InitNuboConstants();
void Code_Constant_Free();

int Constant_Count();
const char* Constant_Name(int index); // null outside the table
const VMValue* Constant_Value(int index);

// The options loader hands over the game's constants (names and value texts, copied here).
void Code_Constant_SetGameConstants(int count, const char* const* names, const char* const* valueTexts);

// Steam mode (-steam or the header flag): the DLL calling-convention constants are left out.
void Code_Constant_SetSteamMode(bool on);

// Name lookups of the asset tables, installed by their owners: the asset's index, -1 when absent.
enum ConstantAssetKind {
    ASSET_LOOKUP_OBJECT,
    ASSET_LOOKUP_SPRITE,
    ASSET_LOOKUP_SOUND,
    ASSET_LOOKUP_AUDIO,
    ASSET_LOOKUP_BACKGROUND,
    ASSET_LOOKUP_PATH,
    ASSET_LOOKUP_FONT,
    ASSET_LOOKUP_TIMELINE,
    ASSET_LOOKUP_SCRIPT,
    ASSET_LOOKUP_ROOM,
    ASSET_LOOKUP_KINDS
};
void Constant_SetAssetLookup(ConstantAssetKind kind, int (*lookup)(const char* name));
using ConstantAssetLookup = int (*)(const char* name);
ConstantAssetLookup Constant_AssetLookup(ConstantAssetKind kind);
// One kind's lookup: -1 when the name is not there or the kind has no lookup.
int Constant_FindAsset(ConstantAssetKind kind, const char* name);
