// libFuzzer entry for INI text: parsed, every key looked up and read as text and number, one key
// written and one deleted, then written back. The written text must parse to the same sections, keys
// and values (in reverse order, as the text is written back); a difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ini_file.h"
#include "foundation/memory.h"

namespace {

volatile int g_sink; // keeps the reads

using Keys = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

Keys KeysOf(const IniFile& ini, bool reversed) {
    Keys keys;
    for (const IniSection* s = ini.FirstSection(); s; s = s->next) {
        keys.push_back({s->name, {}});
        for (const IniKey* k = s->firstKey; k; k = k->next) keys.back().second.push_back({k->name, k->value});
        if (reversed) std::reverse(keys.back().second.begin(), keys.back().second.end());
    }
    if (reversed) std::reverse(keys.begin(), keys.end());
    return keys;
}

std::string Written(IniFile* ini) {
    char* text = ini->Serialise();
    std::string s = text;
    MemoryManager::Free(text);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    IniFile ini;
    if (!ini.OpenFromString(text.c_str())) return 0;
    std::string lastSection, lastKey;
    for (const IniSection* s = ini.FirstSection(); s; s = s->next)
        for (const IniKey* k = s->firstKey; k; k = k->next) {
            // Lookups find the newest of equal names (a section read later hides an earlier one of
            // the same name); within the section found, some key of this name must answer.
            if (ini.FindSection(s->name) == s && !ini.FindKey(s->name, k->name)) __builtin_trap();
            g_sink = ini.ReadInt(s->name, k->name, 0);
            g_sink = static_cast<int>(std::strlen(ini.ReadString(s->name, k->name, "")));
            lastSection = s->name;
            lastKey = k->name;
        }
    if (!lastKey.empty()) {
        ini.WriteString(lastSection.c_str(), "fuzz", "1");
        ini.DeleteKey(lastSection.c_str(), lastKey.c_str());
    }
    const std::string first = Written(&ini);
    IniFile again;
    again.OpenFromString(first.c_str());
    if (KeysOf(ini, false) != KeysOf(again, true)) {
        const std::string second = Written(&again);
        std::fprintf(stderr, "written:\n%s\nread back and written:\n%s\n", first.c_str(), second.c_str());
        std::abort();
    }
    return 0;
}
