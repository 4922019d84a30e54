// Argument access for built-ins that read their arguments without the strict readers: an argument
// past the count given reads as real 0 or no text, a number as its value whatever its numeric kind,
// and a text argument that is not a string as the text of its value (never its payload as a pointer).
#pragma once

#include <cstdint>
#include <string>

#include "bindings/builtin_variables.h"
#include "script/value.h"

class CInstance;

#define QV_BUILTIN(name)                                                                                     \
    void name([[maybe_unused]] VMValue& result, [[maybe_unused]] CInstance* self,                            \
              [[maybe_unused]] CInstance* other, [[maybe_unused]] int argc, [[maybe_unused]] VMValue* args)

inline double ArgReal(int argc, const VMValue* args, int i) { return i < argc ? ValueAsReal(args[i]) : 0.0; }
// Nearest integer, halves to even.
inline int32_t ArgRound(int argc, const VMValue* args, int i) { return RoundToInt(ArgReal(argc, args, i)); }
// Toward zero.
inline int32_t ArgTrunc(int argc, const VMValue* args, int i) {
    return Value_TruncInt32(ArgReal(argc, args, i));
}
// As a float, the precision of the drawing and resource calls.
inline float ArgSingle(int argc, const VMValue* args, int i) {
    return static_cast<float>(ArgReal(argc, args, i));
}
// A colour: the rounded value's low 32 bits.
inline uint32_t ArgColour(int argc, const VMValue* args, int i) {
    return static_cast<uint32_t>(ArgRound(argc, args, i));
}
// The two readings of a true-or-false argument that the built-ins use: above one half, or from it.
inline bool ArgOverHalf(int argc, const VMValue* args, int i) { return ArgReal(argc, args, i) > 0.5; }
inline bool ArgHalfOrMore(int argc, const VMValue* args, int i) { return ArgReal(argc, args, i) >= 0.5; }
// The whole kind word, flag bits included; a missing argument matches nothing.
inline bool ArgKindIs(int argc, const VMValue* args, int i, uint32_t kind) {
    return i < argc && args[i].kind == kind;
}

// A string's own text (null stays null), the text of any other value in holder, null when missing.
inline const char* ArgText(int argc, const VMValue* args, int i, std::string* holder) {
    if (i >= argc) return nullptr;
    if (VMValue_Kind(args[i]) == VALUE_STRING) return args[i].str;
    *holder = ValueToString(args[i]);
    return holder->c_str();
}

// Results. The result arrives as real 0 and owns nothing yet.
inline void ReturnReal(VMValue& result, double value) {
    result.kind = VALUE_REAL;
    result.val = value;
}
inline void ReturnText(VMValue& result, const char* text) { result = MakeString(text ? text : ""); }
inline void ReturnText(VMValue& result, const std::string& text) { result = MakeString(text.c_str()); }
// A tracked block of bytes for a result a game sized; null, with a console line naming the built-in,
// when the memory cannot be had (the built-in then answers its failure value and the game goes on).
char* TryResultBlock(size_t bytes, const char* builtin);

// Takes over a tracked block.
inline void ReturnBlock(VMValue& result, char* block) {
    if (!block) {
        ReturnText(result, "");
        return;
    }
    result.kind = VALUE_STRING;
    result.str = block;
}
