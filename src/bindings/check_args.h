// The shared argument check of the built-ins that want an exact count and exact kinds.
#pragma once

#include <initializer_list>

#include "script/value.h"

// True when exactly kinds.size() arguments were given and each one's whole kind word equals its
// expected kind (VALUE_REAL or VALUE_STRING). Otherwise reports "Illegal argument count" or
// "Illegal argument type" as an error the game can go on from, and answers false. A real carrying
// a map or list handle flag is not a plain real.
bool CheckArgs(int argc, const VMValue* args, std::initializer_list<uint32_t> kinds);

// True when exactly wanted arguments were given, else reports "Illegal argument count" (the game
// can go on) and answers false.
bool CheckArgCount(int argc, int wanted);
