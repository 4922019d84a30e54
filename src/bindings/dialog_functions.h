// Dialog, message, splash and high-score members of the interaction family.
#pragma once

#include <string>

#include "bindings/builtin_args.h"

// A text as the dialogs show it: "#" a line break, "\#" a "#".
std::string Dialog_Shown(std::string text);
// What every dialog of the game is titled with: its display name.
const char* Dialog_Caption();

QV_BUILTIN(F_ShowMessage);
QV_BUILTIN(F_ShowMessageAsync);
QV_BUILTIN(F_ShowQuestion);
QV_BUILTIN(F_ShowQuestionAsync);
QV_BUILTIN(F_GetString);
QV_BUILTIN(F_GetInteger);
QV_BUILTIN(F_GetStringAsync);
QV_BUILTIN(F_GetLoginAsync);
QV_BUILTIN(F_GetOpenFilename);
QV_BUILTIN(F_GetSaveFilename);
QV_BUILTIN(F_GetOpenFilenameExt);
QV_BUILTIN(F_GetSaveFilenameExt);
QV_BUILTIN(F_SplashSetCaption);
QV_BUILTIN(F_SplashSetFullscreen);
QV_BUILTIN(F_SplashSetBorder);
QV_BUILTIN(F_SplashSetAdapt);
QV_BUILTIN(F_SplashSetTop);
QV_BUILTIN(F_SplashSetMain);
QV_BUILTIN(F_SplashSetCursor);
QV_BUILTIN(F_SplashSetInterrupt);
QV_BUILTIN(F_SplashSetStopKey);
QV_BUILTIN(F_SplashSetStopMouse);
QV_BUILTIN(F_SplashSetSize);
QV_BUILTIN(F_SplashSetColor);
QV_BUILTIN(F_SplashSetScale);
QV_BUILTIN(F_SplashShow);
QV_BUILTIN(F_ShowImage);
QV_BUILTIN(F_ShowVideo);
QV_BUILTIN(F_ShowText);
QV_BUILTIN(F_ShowError);
QV_BUILTIN(F_HighscoreShow);
QV_BUILTIN(F_HighscoreShowExt);
QV_BUILTIN(F_HighscoreSetBackground);
QV_BUILTIN(F_HighscoreSetBorder);
QV_BUILTIN(F_HighscoreSetFont);
QV_BUILTIN(F_HighscoreSetStrings);
QV_BUILTIN(F_HighscoreSetColors);
QV_BUILTIN(F_HighscoreClear);
QV_BUILTIN(F_HighscoreAdd);
QV_BUILTIN(F_HighscoreAddCurrent);
QV_BUILTIN(F_HighscoreValue);
QV_BUILTIN(F_HighscoreName);
QV_BUILTIN(F_DrawHighscore);

// The members that only print that they are missing; the entry's name picks the text.
QV_BUILTIN(F_ShowInfo);
QV_BUILTIN(F_LoadInfo);
QV_BUILTIN(F_ShowMessageExt);
QV_BUILTIN(F_MessageBackground);
QV_BUILTIN(F_MessageButton);
QV_BUILTIN(F_MessageTextFont);
QV_BUILTIN(F_MessageButtonFont);
QV_BUILTIN(F_MessageInputFont);
QV_BUILTIN(F_MessageAlpha);
QV_BUILTIN(F_MessageMouseColor);
QV_BUILTIN(F_MessageInputColor);
QV_BUILTIN(F_MessagePosition);
QV_BUILTIN(F_MessageSize);
QV_BUILTIN(F_MessageCaption);
QV_BUILTIN(F_ShowMenu);
QV_BUILTIN(F_ShowMenuPos);
QV_BUILTIN(F_GetColor);
QV_BUILTIN(F_GetDirectory);
QV_BUILTIN(F_GetDirectoryAlt);
