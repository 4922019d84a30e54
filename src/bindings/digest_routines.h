// Routines of the base64, MD5 and SHA-1 built-ins (rows of the platform-service family).
#pragma once

#include "bindings/builtin_args.h"

QV_BUILTIN(F_Base64Encode);
QV_BUILTIN(F_Base64Decode);
QV_BUILTIN(F_Md5StringUnicode);
QV_BUILTIN(F_Md5StringUtf8);
QV_BUILTIN(F_Md5File);
QV_BUILTIN(F_Sha1StringUnicode);
QV_BUILTIN(F_Sha1StringUtf8);
QV_BUILTIN(F_Sha1File);
