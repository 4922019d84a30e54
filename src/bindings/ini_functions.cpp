// The file family's emulated registry (named values kept in memory for the run), the one open INI file
// and the command-line parameters.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <string>
#include <vector>

#include "bindings/file_routines.h"
#include "foundation/command_line.h"
#include "foundation/ini_file.h"
#include "foundation/memory.h"
#include "script/error.h"

namespace {

// ---- registry --------------------------------------------------------------------------------------

struct RegistryEntry {
    // Keeps the spelling of the first write; later writes in another case change only the value.
    std::string name;
    std::optional<std::string> value; // none until written
};

// In the order first written; names compare without regard to case, the first match wins.
std::vector<RegistryEntry> g_registry;

// The pointer leads into the vector, so it holds only until an entry is added or the registry is
// cleared.
RegistryEntry* FindEntry(const std::string& name) {
    for (RegistryEntry& e : g_registry)
        if (strcasecmp(e.name.c_str(), name.c_str()) == 0) return &e;
    return nullptr;
}

// The text may live in the local holder, which ends with this call, so a copy is returned. A null
// text becomes "".
std::string IniTextArg(int argc, VMValue* args, int i) {
    std::string holder;
    const char* text = ArgText(argc, args, i, &holder);
    return text ? text : "";
}

// Any double written with "%f": up to 309 digits before the point.
std::string FixedText(double value) {
    // The longest finite result is a sign, 309 digits, the point, six decimals and the terminator,
    // 318 characters in all. 1.5 gives "1.500000".
    char area[400];
    std::snprintf(area, sizeof area, "%f", value);
    return area;
}

// Parsing under the "C" locale makes "1.5" read the same whatever locale the process uses. The
// locale object is created on the first call and kept. Text without a leading number gives 0, and
// "12abc" gives 12.
double TextToReal(const char* text) {
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return text ? strtod_l(text, nullptr, cLocale) : 0;
}

void WriteRegistry(const std::string& name, const std::string& value) {
    RegistryEntry* e = FindEntry(name);
    // A new entry starts without a value and receives it on the next line, so new and existing
    // names share one assignment.
    if (!e) e = &g_registry.emplace_back(RegistryEntry{name, std::nullopt});
    e->value = value;
}

// ---- INI -------------------------------------------------------------------------------------------

IniFile* g_ini = nullptr;

constexpr const char* kNoIniRead = "Trying to read from undefined INI file";
constexpr const char* kNoIniChange = "Trying to change undefined INI file";

void IniError(const char* message) { ReportRuntimeError(message, false); }

// Also refuses a string value with a null pointer, so callers that passed this test can hand
// args[i].str straight on.
bool ArgIsString(int argc, VMValue* args, int i) {
    return ArgKindIs(argc, args, i, VALUE_STRING) && args[i].str;
}
bool ArgIsNumber(int argc, VMValue* args, int i) {
    // The bound is tested first because args[i] may not be read past argc.
    if (i >= argc) return false;
    int kind = VMValue_Kind(args[i]);
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64;
}

// The open INI, or null after the report.
IniFile* OpenIni(const char* message) {
    if (!g_ini) IniError(message);
    return g_ini;
}

// The INI's text, written back to its file first when it changed; the INI is gone afterwards.
std::string CloseIni() {
    if (!g_ini) return "";
    char* text = g_ini->Serialise();
    // The text is copied before it goes back to the MemoryManager, and the INI is deleted only
    // after it has been serialised.
    std::string copy = text ? text : "";
    MemoryManager::Free(text);
    delete g_ini;
    g_ini = nullptr;
    return copy;
}

} // namespace

// ---- registry --------------------------------------------------------------------------------------

QV_BUILTIN(F_RegistryWriteString) { WriteRegistry(IniTextArg(argc, args, 0), IniTextArg(argc, args, 1)); }

// Reals are stored as text, so both read routines work on either kind of write: 2.5 is read back
// as "2.500000" or as 2.5.
QV_BUILTIN(F_RegistryWriteReal) {
    WriteRegistry(IniTextArg(argc, args, 0), FixedText(ArgReal(argc, args, 1)));
}

QV_BUILTIN(F_RegistryReadString) {
    RegistryEntry* e = FindEntry(IniTextArg(argc, args, 0));
    ReturnText(result, e && e->value ? *e->value : std::string());
}

// A missing name and a text that holds no number both read as 0; F_RegistryExists tells a missing
// name apart.
QV_BUILTIN(F_RegistryReadReal) {
    RegistryEntry* e = FindEntry(IniTextArg(argc, args, 0));
    ReturnReal(result, e && e->value ? TextToReal(e->value->c_str()) : 0);
}

QV_BUILTIN(F_RegistryExists) { ReturnReal(result, FindEntry(IniTextArg(argc, args, 0)) ? 1 : 0); }

// The forms naming a key of the real registry see nothing and change nothing.
QV_BUILTIN(F_RegistryReadStringExt) { ReturnText(result, ""); }
QV_BUILTIN(F_RegistryNothing) {}

void Registry_Clear() { g_registry.clear(); }

// ---- INI -------------------------------------------------------------------------------------------

QV_BUILTIN(F_IniOpen) {
    // The argument is checked before CloseIni, so a bad call does not close the INI that is
    // already open.
    if (argc != 1 || !ArgIsString(argc, args, 0)) {
        Code_Error_Fatal("invalid parameter");
        return;
    }
    CloseIni();
    g_ini = new IniFile();
    g_ini->Open(args[0].str, false);
}

// Any INI still open is closed first, exactly as in F_IniOpen, and the text CloseIni returns is
// dropped.
QV_BUILTIN(F_IniOpenFromString) {
    CloseIni();
    g_ini = new IniFile();
    g_ini->OpenFromString(IniTextArg(argc, args, 0).c_str());
}

QV_BUILTIN(F_IniClose) { ReturnText(result, CloseIni()); }

QV_BUILTIN(F_IniReadString) {
    if (!OpenIni(kNoIniRead)) return;
    if (argc != 3 || !ArgIsString(argc, args, 0) || !ArgIsString(argc, args, 1) ||
        !(ArgIsString(argc, args, 2) || ArgIsNumber(argc, args, 2))) {
        IniError("ini_read_string wrong type of arguments");
        return ReturnText(result, "");
    }
    // The null default lets a missing key be told from a key with an empty value: only the missing
    // one falls through to the caller's default.
    if (const char* value = g_ini->ReadString(args[0].str, args[1].str, nullptr))
        ReturnText(result, value);
    else if (ArgIsString(argc, args, 2))
        ReturnText(result, args[2].str);
    else
        ReturnText(result, std::to_string(ArgTrunc(argc, args, 2)));
}

QV_BUILTIN(F_IniReadReal) {
    if (argc != 3 || !ArgIsString(argc, args, 0) || !ArgIsString(argc, args, 1) ||
        !ArgIsNumber(argc, args, 2)) {
        IniError("ini_read_real wrong type of arguments");
        return;
    }
    double fallback = ArgReal(argc, args, 2);
    // The default is set before the INI is asked for, so a call without an open INI reports the
    // error and still answers the default.
    ReturnReal(result, fallback);
    if (!OpenIni(kNoIniRead)) return;
    // A key that exists but holds no number answers 0, not the default.
    if (const char* value = g_ini->ReadString(args[0].str, args[1].str, nullptr))
        ReturnReal(result, TextToReal(value));
}

QV_BUILTIN(F_IniWriteString) {
    if (!OpenIni(kNoIniRead)) return;
    if (argc != 3 || !ArgIsString(argc, args, 0) || !ArgIsString(argc, args, 1) ||
        !ArgIsString(argc, args, 2)) {
        IniError("Wrong argument types for ini_write_string");
        return;
    }
    g_ini->WriteString(args[0].str, args[1].str, args[2].str);
}

QV_BUILTIN(F_IniWriteReal) {
    if (!OpenIni(kNoIniRead)) return;
    if (argc != 3 || !ArgIsString(argc, args, 0) || !ArgIsString(argc, args, 1) ||
        !ArgIsNumber(argc, args, 2)) {
        IniError("Wrong argument types for ini_write_real");
        return;
    }
    // Stored in the same fixed form as registry reals: 0.5 is written as "0.500000".
    g_ini->WriteString(args[0].str, args[1].str, FixedText(ArgReal(argc, args, 2)).c_str());
}

// The existence and delete routines take their names through IniTextArg and do not insist on
// string arguments, unlike the read and write routines above. The temporary strings last until the
// INI call has returned.
QV_BUILTIN(F_IniKeyExists) {
    if (!OpenIni(kNoIniRead)) return;
    ReturnReal(result,
               g_ini->FindKey(IniTextArg(argc, args, 0).c_str(), IniTextArg(argc, args, 1).c_str()) ? 1 : 0);
}

QV_BUILTIN(F_IniSectionExists) {
    if (!OpenIni(kNoIniRead)) return;
    ReturnReal(result, g_ini->FindSection(IniTextArg(argc, args, 0).c_str()) ? 1 : 0);
}

QV_BUILTIN(F_IniKeyDelete) {
    if (!OpenIni(kNoIniChange)) return;
    g_ini->DeleteKey(IniTextArg(argc, args, 0).c_str(), IniTextArg(argc, args, 1).c_str());
}

QV_BUILTIN(F_IniSectionDelete) {
    if (!OpenIni(kNoIniChange)) return;
    g_ini->DeleteSection(IniTextArg(argc, args, 0).c_str());
}

// Drops the open INI without going through CloseIni, so nothing is serialised here. Calling it
// with no INI open does nothing.
void Ini_Discard() {
    delete g_ini;
    g_ini = nullptr;
}

// ---- parameters ------------------------------------------------------------------------------------

QV_BUILTIN(F_ParameterCount) { ReturnReal(result, Parameter_Count()); }

// The index is rounded, not truncated, before the lookup.
QV_BUILTIN(F_ParameterString) { ReturnText(result, Parameter_String(ArgRound(argc, args, 0))); }
