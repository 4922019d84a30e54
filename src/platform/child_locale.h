// The environment of the programs that take text from the engine and give text back (the dialog
// helper, SDL's message box and the helper it may start). They read and write text in their locale's
// character set: under "C", a locale the system never generated, or a Latin-1, EUC-JP or KOI8-R one,
// text beyond ASCII is refused, cut short or turned into '?' or into bytes that are not UTF-8. They are
// started with a UTF-8 character type and every other category as the player has it (buttons stay in
// the player's language).
#pragma once

#include <string>
#include <vector>

// The entries of env (as environ) with the character type made UTF-8 where it is not: the UTF-8 form of
// the player's locale where the system has it, else C.UTF-8. LC_ALL gives way to the categories it
// set, and a category that names a locale the system lacks takes the same UTF-8 form (else "C"), so
// that a child's setlocale takes the whole environment. env's own entries when nothing needs a change.
std::vector<std::string> ChildLocale_Environment(char** env);

// While alive, the process's own environment is ChildLocale_Environment(environ), for a library that
// starts its children itself. Another thread that reads the environment meanwhile sees the one or the
// other whole (the arrays stay alive); the engine writes its environment only for a moment at the
// audio start, on the main thread, never inside such a scope.
class ChildLocaleScope {
public:
    ChildLocaleScope();
    ~ChildLocaleScope();
    ChildLocaleScope(const ChildLocaleScope&) = delete;
    ChildLocaleScope& operator=(const ChildLocaleScope&) = delete;

private:
    char** m_saved = nullptr;
};
