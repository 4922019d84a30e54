/*
 * Builds an environment in which a child process gets a UTF-8 character type where the system
 * offers one and otherwise keeps the player's locale. ChildLocale_Environment works out the locale
 * name for each category, test-loads it with newlocale, and replaces the locale variables when at
 * least one name has to change. ChildLocaleScope keeps such a result in g_blocks and points
 * environ at it until it is destroyed. Nested scopes must end in reverse order, since each puts
 * back the pointer it found.
 */
#include "platform/child_locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <deque>
#include <iterator>

extern char** environ;

namespace {

struct Category {
    const char* name;
    int mask;
};
// LC_CTYPE first.
constexpr Category kCategories[] = {{"LC_CTYPE", LC_CTYPE_MASK},
                                    {"LC_NUMERIC", LC_NUMERIC_MASK},
                                    {"LC_TIME", LC_TIME_MASK},
                                    {"LC_COLLATE", LC_COLLATE_MASK},
                                    {"LC_MONETARY", LC_MONETARY_MASK},
                                    {"LC_MESSAGES", LC_MESSAGES_MASK},
                                    {"LC_PAPER", LC_PAPER_MASK},
                                    {"LC_NAME", LC_NAME_MASK},
                                    {"LC_ADDRESS", LC_ADDRESS_MASK},
                                    {"LC_TELEPHONE", LC_TELEPHONE_MASK},
                                    {"LC_MEASUREMENT", LC_MEASUREMENT_MASK},
                                    {"LC_IDENTIFICATION", LC_IDENTIFICATION_MASK}};

// The value of name in env, "" when unset.
std::string Value(char** env, const char* name) {
    size_t n = std::strlen(name);
    // The '=' test keeps LANG from matching LANGUAGE=de; a null env falls through to "".
    for (char** e = env; e && *e; ++e)
        if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
    return "";
}

// Whether the system has the locale for the categories of mask; *utf8 tells whether its character type
// is UTF-8.
bool Loads(int mask, const std::string& name, bool* utf8 = nullptr) {
    locale_t locale = newlocale(mask, name.c_str(), static_cast<locale_t>(0));
    if (!locale) return false;
    // CODESET follows LC_CTYPE, and newlocale fills the categories outside mask from "C", so utf8
    // has a meaning only when mask holds LC_CTYPE.
    if (utf8) *utf8 = std::strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
    freelocale(locale);
    return true;
}

// The locale's language and territory (and modifier) in UTF-8 where the system has that whole, else
// C.UTF-8; "" when the system has neither.
std::string Utf8Form(const std::string& name) {
    std::string base = name, modifier;
    // The modifier is cut off first because it follows the character set: de_DE.ISO-8859-15@euro
    // leaves de_DE, then de_DE.UTF-8@euro is tried before de_DE.UTF-8.
    if (size_t at = base.find('@'); at != std::string::npos) {
        modifier = base.substr(at);
        base.resize(at);
    }
    if (size_t dot = base.find('.'); dot != std::string::npos) base.resize(dot);
    if (!base.empty() && base != "C" && base != "POSIX")
        for (const std::string& tail : {modifier, std::string()})
            if (Loads(LC_ALL_MASK, base + ".UTF-8" + tail)) return base + ".UTF-8" + tail;
    return Loads(LC_ALL_MASK, "C.UTF-8") ? "C.UTF-8" : "";
}

bool IsLocaleVariable(const char* entry) {
    // LANG is not matched here, so it reaches the child as the player set it.
    if (std::strncmp(entry, "LC_ALL=", 7) == 0) return true;
    for (const Category& c : kCategories) {
        size_t n = std::strlen(c.name);
        if (std::strncmp(entry, c.name, n) == 0 && entry[n] == '=') return true;
    }
    return false;
}

// The environments given to the process for a while, never freed: a thread may still be reading one.
struct Block {
    // pointers holds the addresses of these strings' characters, so entries must not change once
    // it is filled.
    std::vector<std::string> entries;
    std::vector<char*> pointers;
};
std::deque<Block> g_blocks;

} // namespace

std::vector<std::string> ChildLocale_Environment(char** env) {
    const std::string all = Value(env, "LC_ALL"), lang = Value(env, "LANG");
    constexpr size_t kCount = std::size(kCategories);
    std::string named[kCount], fixed[kCount];
    bool change = false;
    for (size_t i = 0; i < kCount; ++i) {
        std::string own = Value(env, kCategories[i].name);
        // An empty variable counts as unset, as it does for setlocale.
        named[i] = !all.empty() ? all : !own.empty() ? own : lang; // "" is "C"
        fixed[i] = named[i];
        bool utf8 = false;
        bool loads = Loads(kCategories[i].mask, named[i].empty() ? "C" : named[i], &utf8);
        // Index 0 is LC_CTYPE, the one category that must be UTF-8. With LANG=de_DE.ISO-8859-1 and
        // both German locales installed, LC_CTYPE becomes de_DE.UTF-8 and LC_TIME keeps
        // de_DE.ISO-8859-1.
        if (loads && (i > 0 || utf8)) continue;
        std::string form = Utf8Form(named[i]);
        if (form.empty()) form = loads ? named[i] : "C"; // no UTF-8 locale on this system
        change = change || form != named[i];
        fixed[i] = form;
    }
    std::vector<std::string> out;
    // On a change LC_ALL has to go, as it would override the LC_CTYPE added below; the old
    // category entries go so that none appears twice.
    for (char** e = env; e && *e; ++e)
        if (!change || !IsLocaleVariable(*e)) out.emplace_back(*e);
    if (!change) return out;
    // A name still empty here had no variable behind it, so leaving it out gives the child "C" as
    // before.
    for (size_t i = 0; i < kCount; ++i)
        if (!fixed[i].empty()) out.push_back(std::string(kCategories[i].name) + "=" + fixed[i]);
    return out;
}

ChildLocaleScope::ChildLocaleScope() {
    std::vector<std::string> entries = ChildLocale_Environment(environ);
    // An unchanged environment reuses the last block, so repeated scopes do not pile up copies.
    if (g_blocks.empty() || g_blocks.back().entries != entries) {
        Block& block = g_blocks.emplace_back();
        block.entries = std::move(entries);
        for (std::string& e : block.entries) block.pointers.push_back(e.data());
        block.pointers.push_back(nullptr);
    }
    // environ is switched after the block is complete with its closing null, so a reader does not
    // meet a half-filled array.
    m_saved = environ;
    environ = g_blocks.back().pointers.data();
}

ChildLocaleScope::~ChildLocaleScope() { environ = m_saved; }
