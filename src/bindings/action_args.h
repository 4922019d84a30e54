// The conventions every drag-and-drop action shares: arguments read without a kind check, integers
// rounded half to even (object indices of the create and change actions truncated), coordinates and
// speeds as 32-bit floats, flags true from 0.5, and the relative flag that action_set_relative leaves
// for the next action.
#pragma once

#include <cstdint>

#include "bindings/builtin_args.h"
#include "bindings/builtin_variables.h"
#include "runtime/event.h"
#include "runtime/instance.h"

namespace action_args {

inline double Real(int argc, const VMValue* args, int i) { return ArgReal(argc, args, i); }
inline float Single(int argc, const VMValue* args, int i) { return static_cast<float>(Real(argc, args, i)); }
inline int32_t Round(int argc, const VMValue* args, int i) { return ArgRound(argc, args, i); }
inline int32_t Trunc(int argc, const VMValue* args, int i) { return ArgTrunc(argc, args, i); }
inline bool Flag(int argc, const VMValue* args, int i) { return Real(argc, args, i) >= 0.5; }
inline uint32_t Colour(int argc, const VMValue* args, int i) {
    return static_cast<uint32_t>(Round(argc, args, i));
}

// A string argument's text; anything else is no text at all (a number is never read as a pointer).
inline const char* Text(int argc, const VMValue* args, int i) {
    return i < argc && VMValue_Kind(args[i]) == VALUE_STRING ? args[i].str : nullptr;
}
inline const char* TextOrEmpty(int argc, const VMValue* args, int i) {
    const char* t = Text(argc, args, i);
    return t ? t : "";
}

inline bool Relative() { return g_ActionRelative != 0; }

// Position actions: self's x or y added while relative.
inline float X(CInstance* self, int argc, const VMValue* args, int i) {
    float v = Single(argc, args, i);
    return Relative() && self ? v + self->i_x : v;
}
inline float Y(CInstance* self, int argc, const VMValue* args, int i) {
    float v = Single(argc, args, i);
    return Relative() && self ? v + self->i_y : v;
}

// Value actions: the field's current value added while relative.
inline float Value(float current, int argc, const VMValue* args, int i) {
    float v = Single(argc, args, i);
    return Relative() ? current + v : v;
}

// The comparisons of the test actions: 1 less, 2 greater, anything else equal.
inline bool Compare(double current, double value, int operation) {
    return operation == 1 ? current < value : operation == 2 ? current > value : current == value;
}

} // namespace action_args
