// Routines of the file family (text and binary files, the file system and names, the registry, INI
// files and parameters) and the helpers its files share.
#pragma once

#include <string>

#include "bindings/builtin_args.h"

// Closes every open text and binary file: at shutdown, and before the family is registered again. A
// file whose writing a quit request cut (File_MarkWritesCut) keeps its old self.
void CloseAllFiles();
// Forgets every registry value and closes the open INI without writing it (test isolation).
void Registry_Clear();
void Ini_Discard();

// Mapped paths of a game name (empty when the mapping refuses it).
std::string File_MapWrite(const char* name);
std::string File_MapRead(const char* name);
// Where a file a game names is read from: the save area's copy when there is one, else the game's.
// Empty when it is in neither place.
std::string File_ReadName(const char* name);
// Copies a file that exists only beside the game into the save area, so that changing it leaves the
// shipped file alone. True when the save area holds the file afterwards or nothing was there to copy.
bool File_CopyShippedToSaveArea(const char* name);

// The file system, names and programs.
QV_BUILTIN(F_FileExists);
QV_BUILTIN(F_FileDelete);
QV_BUILTIN(F_FileRename);
QV_BUILTIN(F_FileCopy);
QV_BUILTIN(F_DirectoryExists);
QV_BUILTIN(F_DirectoryCreate);
QV_BUILTIN(F_DirectoryDestroy);
QV_BUILTIN(F_FileFindFirst);
QV_BUILTIN(F_FileFindNext);
QV_BUILTIN(F_FileFindClose);
QV_BUILTIN(F_FileAttributes);
QV_BUILTIN(F_FilenameName);
QV_BUILTIN(F_FilenamePath);
QV_BUILTIN(F_FilenameDir);
QV_BUILTIN(F_FilenameDrive);
QV_BUILTIN(F_FilenameExt);
QV_BUILTIN(F_FilenameChangeExt);
QV_BUILTIN(F_ExecuteProgram);
QV_BUILTIN(F_ExecuteShell);
QV_BUILTIN(F_EnvironmentGetVariable);

// Registry, INI and parameters.
QV_BUILTIN(F_ParameterCount);
QV_BUILTIN(F_ParameterString);
QV_BUILTIN(F_RegistryWriteString);
QV_BUILTIN(F_RegistryWriteReal);
QV_BUILTIN(F_RegistryReadString);
QV_BUILTIN(F_RegistryReadReal);
QV_BUILTIN(F_RegistryExists);
QV_BUILTIN(F_RegistryReadStringExt);
QV_BUILTIN(F_RegistryNothing);
QV_BUILTIN(F_IniOpenFromString);
QV_BUILTIN(F_IniOpen);
QV_BUILTIN(F_IniClose);
QV_BUILTIN(F_IniReadString);
QV_BUILTIN(F_IniReadReal);
QV_BUILTIN(F_IniWriteString);
QV_BUILTIN(F_IniWriteReal);
QV_BUILTIN(F_IniKeyExists);
QV_BUILTIN(F_IniSectionExists);
QV_BUILTIN(F_IniKeyDelete);
QV_BUILTIN(F_IniSectionDelete);
