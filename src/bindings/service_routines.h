// Routines of the HTTP, JSON and secure-save built-ins (rows of the file and data-structure families)
// and the JSON conversions other families share.
#pragma once

#include <string>

#include "data/ds_nest.h"
#include "script/builtins.h"

#define QV_SERVICE_ROUTINE(name)                                                                             \
    void name(VMValue& result, CInstance* self, CInstance* other, int argc, VMValue* args)

QV_SERVICE_ROUTINE(F_HttpGet);
QV_SERVICE_ROUTINE(F_HttpPostString);
QV_SERVICE_ROUTINE(F_HttpGetFile);
QV_SERVICE_ROUTINE(F_HttpRequest);
QV_SERVICE_ROUTINE(F_JsonEncode);
QV_SERVICE_ROUTINE(F_JsonDecode);
QV_SERVICE_ROUTINE(F_DsMapSecureSave);
QV_SERVICE_ROUTINE(F_DsMapSecureLoad);

// The JSON text of a map, nested lists and maps included; false when the handle names no map, or (with
// *tooDeep set) when the map nests deeper than kDsMaxNesting levels, which no reader would take back.
bool DsMapToJsonText(int map, std::string* out, bool* tooDeep = nullptr);
// Parses a JSON object nested at most `depth` levels: with target below 0 into a new map whose handle is
// answered; else its members are added to that map and -1 is answered. -1 when the text does not parse.
int JsonTextToDsMap(const char* text, int target, int depth = kDsMaxNesting);

// The key that binds secure saves to this machine: the machine id unless set (the setting
// QV_MACHINE_ID in the environment, or SecureSave_SetKey; null restores the default).
void SecureSave_SetKey(const char* key);
std::string SecureSave_Key();
// The 80-character header of secure saves made with the key.
std::string SecureSave_Header(const std::string& key);
