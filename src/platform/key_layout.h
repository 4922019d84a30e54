// Key codes that follow the keyboard layout, as Windows virtual-key codes do: a letter key reads as the
// letter printed on it (Z on a German keyboard's Z, wherever the key sits), while the digit row and
// the keys that type no character keep their place. Every letter A to Z is on some key: a letter no key
// types goes to its place's key when that types no Latin letter (a Russian or Hebrew keyboard), else to
// a key left over. The other keys that type a character take the US code of that character, else their
// place's code, else a spare code, so that no two keys of a layout share a code (two keys typing the
// same letter excepted).
#pragma once

#include <cstdint>

constexpr int kKeyScancodes = 512; // SDL's scan codes

// The codes of a layout given as the SDL key each scan code types (0: none); codes 0 for a key that
// has none.
void KeyLayout_Assign(const int32_t* keyOf, uint8_t* codeOut);

// The code of a scan code under the present layout: SDL's keymap (under X the display's for the keys that
// type characters, in the keyboard's present group), with what key events said since.
int KeyLayout_Code(int scancode);
// A key event typed this key with this scan code (0 tells nothing); not heeded for the keys read from
// the display, which SDL's events name by a keymap that misses group switches.
void KeyLayout_Observe(int scancode, int32_t key);
// Reads the layout again (a new window, a layout switch) and forgets what events said: SDL's keymap,
// and under X the display's own for the keys that type characters, in the keyboard's present group
// (a switch of group, which SDL misses, reloads by itself).
void KeyLayout_Reload();
