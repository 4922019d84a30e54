// libFuzzer entry for INI text: parsed, every key looked up and read as text and number, written back
// unchanged (which must give the text byte for byte), then changed and written back, twice: the written
// text must read back as the object did, keeping its own layout; a difference aborts. The text ends at
// the input's first zero byte; each pair of bytes after it picks a change (a write over a key read, a
// new key, a new section, a deletion of a key or a section, a save) and a value. Without them: a write
// over the last key, a new key, a new section, and deletions of the first key and of a section.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ini_file.h"
#include "foundation/memory.h"

namespace {

volatile int g_sink; // keeps the reads

// What reads find. A header the text ended in is closed when something is added after it: a section
// with a line break in its name and no keys is left out.
IniContents ReadsOf(const IniFile& ini) {
    IniContents reads = ini.Contents();
    std::erase_if(reads, [](const auto& s) {
        return s.second.empty() && s.first.find_first_of("\r\n") != std::string::npos;
    });
    return reads;
}

std::string Written(IniFile* ini) {
    char* text = ini->Serialise();
    std::string s = text;
    MemoryManager::Free(text);
    return s;
}

[[noreturn]] void Fail(const char* what, const std::string& first, const std::string& second) {
    std::fprintf(stderr, "%s:\n%s\n----\n%s\n", what, first.c_str(), second.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text = input.c_str();
    const std::string changes = text.size() < input.size() ? input.substr(text.size() + 1) : std::string();
    IniFile ini;
    if (!ini.OpenFromString(text.c_str())) return 0;
    std::vector<std::pair<std::string, std::string>> keys;
    std::vector<std::string> sections;
    for (const auto& [section, contents] : ini.Contents()) {
        sections.push_back(section);
        for (const auto& [key, value] : contents) {
            if (!ini.FindKey(section.c_str(), key.c_str())) __builtin_trap();
            g_sink = ini.ReadInt(section.c_str(), key.c_str(), 0);
            g_sink = static_cast<int>(std::strlen(ini.ReadString(section.c_str(), key.c_str(), "")));
            keys.push_back({section, key});
        }
    }
    const std::string unchanged = Written(&ini);
    if (unchanged != text) Fail("written back unchanged", text, unchanged);

    static const char* const kValues[] = {"1",   "",  " lead", "trail ", "it's \"fine\"; # really ",
                                          "'\"", "#", "a\tb\t"};
    static const char* const kNames[] = {"fuzz", "x", "k", "fuzz section", "a"};
    auto check = [&] {
        const IniContents reads = ReadsOf(ini);
        const std::string written = Written(&ini);
        if (!ini.KeptLayout()) Fail("layout not kept", text, written);
        IniFile again;
        again.OpenFromString(written.c_str());
        if (ReadsOf(again) != reads) Fail("written text reads otherwise", text, written);
    };
    if (changes.empty()) {
        if (!keys.empty()) {
            ini.WriteString(keys.back().first.c_str(), keys.back().second.c_str(), kValues[4]);
            ini.WriteString(keys.back().first.c_str(), "fuzz", "1");
        }
        ini.WriteString("fuzz section", "k", " v");
        if (keys.size() > 1) ini.DeleteKey(keys.front().first.c_str(), keys.front().second.c_str());
        if (size % 3 == 0 && !sections.empty()) ini.DeleteSection(sections.front().c_str());
        check();
        return 0;
    }
    for (size_t at = 0; at + 1 < changes.size() && at < 64; at += 2) {
        const unsigned pick = static_cast<uint8_t>(changes[at]) >> 3,
                       kind = static_cast<uint8_t>(changes[at]) & 7;
        const char* value = kValues[static_cast<uint8_t>(changes[at + 1]) % std::size(kValues)];
        const char* name = kNames[static_cast<uint8_t>(changes[at + 1]) % std::size(kNames)];
        const std::string section = sections.empty() ? name : sections[pick % sections.size()];
        switch (kind) {
        case 0:
        case 1:
            if (!keys.empty())
                ini.WriteString(keys[pick % keys.size()].first.c_str(),
                                keys[pick % keys.size()].second.c_str(), value);
            break;
        case 2:
            ini.WriteString(section.c_str(), name, value);
            break;
        case 3:
            ini.WriteString(name, "k", value);
            break;
        case 4:
            if (!keys.empty())
                ini.DeleteKey(keys[pick % keys.size()].first.c_str(),
                              keys[pick % keys.size()].second.c_str());
            break;
        case 5:
            ini.DeleteSection(section.c_str());
            break;
        default:
            check();
        }
    }
    check();
    return 0;
}
