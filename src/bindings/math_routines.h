// The routines of the mathematics family, bound to their names by the family's table.
#pragma once

#include "bindings/builtin_args.h"

// Value kinds and arrays.
QV_BUILTIN(F_IsReal);
QV_BUILTIN(F_IsString);
QV_BUILTIN(F_IsArray);
QV_BUILTIN(F_IsUndefined);
QV_BUILTIN(F_IsInt32);
QV_BUILTIN(F_IsInt64);
QV_BUILTIN(F_IsPtr);
QV_BUILTIN(F_IsVec);
QV_BUILTIN(F_IsMatrix);
QV_BUILTIN(F_ArrayLength1D);
QV_BUILTIN(F_ArrayLength2D);
QV_BUILTIN(F_ArrayHeight2D);
QV_BUILTIN(F_ArrayGet);
QV_BUILTIN(F_ArraySet);
QV_BUILTIN(F_ArraySetPre);
QV_BUILTIN(F_ArraySetPost);
QV_BUILTIN(F_ArrayGet2D);
QV_BUILTIN(F_ArraySet2D);
QV_BUILTIN(F_ArraySet2DPre);
QV_BUILTIN(F_ArraySet2DPost);

// Random numbers.
QV_BUILTIN(F_Random);
QV_BUILTIN(F_RandomRange);
QV_BUILTIN(F_IRandom);
QV_BUILTIN(F_IRandomRange);
QV_BUILTIN(F_RandomSetSeed);
QV_BUILTIN(F_RandomGetSeed);
QV_BUILTIN(F_Randomize);
QV_BUILTIN(F_Choose);

// Rounding, elementary functions and trigonometry.
QV_BUILTIN(F_Abs);
QV_BUILTIN(F_Round);
QV_BUILTIN(F_Floor);
QV_BUILTIN(F_Ceil);
QV_BUILTIN(F_Sign);
QV_BUILTIN(F_Frac);
QV_BUILTIN(F_Sqrt);
QV_BUILTIN(F_Sqr);
QV_BUILTIN(F_Exp);
QV_BUILTIN(F_Ln);
QV_BUILTIN(F_Log2);
QV_BUILTIN(F_Log10);
QV_BUILTIN(F_Sin);
QV_BUILTIN(F_Cos);
QV_BUILTIN(F_Tan);
QV_BUILTIN(F_ArcSin);
QV_BUILTIN(F_ArcCos);
QV_BUILTIN(F_ArcTan);
QV_BUILTIN(F_ArcTan2);
QV_BUILTIN(F_DSin);
QV_BUILTIN(F_DCos);
QV_BUILTIN(F_DTan);
QV_BUILTIN(F_DArcSin);
QV_BUILTIN(F_DArcCos);
QV_BUILTIN(F_DArcTan);
QV_BUILTIN(F_DArcTan2);
QV_BUILTIN(F_DegToRad);
QV_BUILTIN(F_RadToDeg);
QV_BUILTIN(F_Power);
QV_BUILTIN(F_LogN);

// Statistics of the arguments.
QV_BUILTIN(F_Min);
QV_BUILTIN(F_Max);
QV_BUILTIN(F_Mean);
QV_BUILTIN(F_Median);
QV_BUILTIN(F_Clamp);
QV_BUILTIN(F_Lerp);

// Geometry.
QV_BUILTIN(F_PointDistance);
QV_BUILTIN(F_PointDirection);
QV_BUILTIN(F_LengthDirX);
QV_BUILTIN(F_LengthDirY);
QV_BUILTIN(F_PointDistance3D);
QV_BUILTIN(F_DotProduct);
QV_BUILTIN(F_DotProductNormalised);
QV_BUILTIN(F_DotProduct3D);
QV_BUILTIN(F_DotProduct3DNormalised);
QV_BUILTIN(F_MathSetEpsilon);
QV_BUILTIN(F_AngleDifference);

// Strings.
QV_BUILTIN(F_Real);
QV_BUILTIN(F_String);
QV_BUILTIN(F_StringFormat);
QV_BUILTIN(F_Chr);
QV_BUILTIN(F_AnsiChar);
QV_BUILTIN(F_Ord);
QV_BUILTIN(F_StringLength);
QV_BUILTIN(F_StringPos);
QV_BUILTIN(F_StringCopy);
QV_BUILTIN(F_StringCharAt);
// The text string_char_at returns, made in scratch (at least 5 bytes: a character and a zero) or a
// constant.
const char* StringCharAtText(int argc, const VMValue* args, char* scratch);
// string_length's answer for a string argument; false for the other kinds, which F_StringLength converts.
bool StringLengthNumber(int argc, const VMValue* args, double* out);
QV_BUILTIN(F_StringOrdAt);
QV_BUILTIN(F_StringByteLength);
QV_BUILTIN(F_StringByteAt);
QV_BUILTIN(F_StringSetByteAt);
QV_BUILTIN(F_StringDelete);
QV_BUILTIN(F_StringInsert);
QV_BUILTIN(F_StringLower);
QV_BUILTIN(F_StringUpper);
QV_BUILTIN(F_StringRepeat);
QV_BUILTIN(F_StringLetters);
QV_BUILTIN(F_StringDigits);
QV_BUILTIN(F_StringLettersDigits);
QV_BUILTIN(F_StringReplace);
QV_BUILTIN(F_StringReplaceAll);
QV_BUILTIN(F_StringCount);

// Tests: the next case mapping makes its locale anew from the environment.
void String_ForgetCaseLocale();
