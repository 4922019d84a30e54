// Routines of the drag-and-drop action family, named after their first registered names.
#pragma once

#include <string>

#include "bindings/builtin_args.h"

// Empties the action particle state: no system, every type and emitter slot empty.
void ActionParticles_Reset();
// The action particle system (-1 before the first particle action makes it).
int ActionParticles_System();
// "%e" with an exponent of at least three digits ("2.000000e+000").
std::string Action_FormatExponent(double value);

// Motion, paths, instances and the instance's sprite.
QV_BUILTIN(F_ActionMove);
// Takes the direction first and the speed second, the reverse of the speed and direction pair in
// F_ActionCreateObjectMotion.
QV_BUILTIN(F_ActionSetMotion);
QV_BUILTIN(F_ActionSetHSpeed);
QV_BUILTIN(F_ActionSetVSpeed);
QV_BUILTIN(F_ActionSetFriction);
QV_BUILTIN(F_ActionSetGravity);
QV_BUILTIN(F_ActionMovePoint);
QV_BUILTIN(F_ActionMoveTo);
QV_BUILTIN(F_ActionMoveStart);
QV_BUILTIN(F_ActionMoveRandom);
QV_BUILTIN(F_ActionWrap);
QV_BUILTIN(F_ActionReverseXDir);
QV_BUILTIN(F_ActionReverseYDir);
QV_BUILTIN(F_ActionMoveContact);
QV_BUILTIN(F_ActionBounce);
// The script order is path, speed, end action and a flag. StartPath takes them in another order
// and gets the flag inverted, so check both lists when changing either.
QV_BUILTIN(F_ActionPath);
QV_BUILTIN(F_ActionPathEnd);
QV_BUILTIN(F_ActionPathPosition);
QV_BUILTIN(F_ActionPathSpeed);
QV_BUILTIN(F_ActionLinearStep);
QV_BUILTIN(F_ActionPotentialStep);
// Hands the calling instance straight to the destroy command and reads no arguments.
QV_BUILTIN(F_ActionKillObject);
// Takes object, x and y. The create event runs before the call returns, so its effects are visible
// to the next action.
QV_BUILTIN(F_ActionCreateObject);
QV_BUILTIN(F_ActionCreateObjectMotion);
// Takes four objects, then x and y. With no existing object it does nothing, while
// F_ActionCreateObject reports an error for one.
QV_BUILTIN(F_ActionCreateObjectRandom);
QV_BUILTIN(F_ActionChangeObject);
QV_BUILTIN(F_ActionKillPosition);
QV_BUILTIN(F_ActionSetSprite);
QV_BUILTIN(F_ActionSpriteSet);
QV_BUILTIN(F_ActionSpriteTransform);
QV_BUILTIN(F_ActionSpriteColour);

// Sounds, rooms, alarms and timelines, messages and the game, replacing resources, tests and scripts.
QV_BUILTIN(F_ActionSound);
QV_BUILTIN(F_ActionEndSound);
QV_BUILTIN(F_ActionIfSound);
QV_BUILTIN(F_ActionAnotherRoom);
QV_BUILTIN(F_ActionCurrentRoom);
QV_BUILTIN(F_ActionPreviousRoom);
QV_BUILTIN(F_ActionNextRoom);
QV_BUILTIN(F_ActionIfPreviousRoom);
QV_BUILTIN(F_ActionIfNextRoom);
QV_BUILTIN(F_ActionSetAlarm);
QV_BUILTIN(F_ActionSleep);
QV_BUILTIN(F_ActionSetTimeline);
QV_BUILTIN(F_ActionSetTimelinePosition);
QV_BUILTIN(F_ActionSetTimelineSpeed);
QV_BUILTIN(F_ActionTimelineSet);
QV_BUILTIN(F_ActionTimelineStart);
QV_BUILTIN(F_ActionTimelinePause);
QV_BUILTIN(F_ActionTimelineStop);
QV_BUILTIN(F_ActionMessage);
QV_BUILTIN(F_ActionShowInfo);
QV_BUILTIN(F_ActionShowVideo);
QV_BUILTIN(F_ActionEndGame);
QV_BUILTIN(F_ActionRestartGame);
QV_BUILTIN(F_ActionSaveGame);
QV_BUILTIN(F_ActionLoadGame);
QV_BUILTIN(F_ActionReplaceSprite);
QV_BUILTIN(F_ActionReplaceSound);
QV_BUILTIN(F_ActionReplaceBackground);
QV_BUILTIN(F_ActionIf);
QV_BUILTIN(F_ActionIfEmpty);
QV_BUILTIN(F_ActionIfCollision);
QV_BUILTIN(F_ActionIfObject);
QV_BUILTIN(F_ActionIfNumber);
QV_BUILTIN(F_ActionIfQuestion);
QV_BUILTIN(F_ActionIfDice);
QV_BUILTIN(F_ActionIfMouse);
QV_BUILTIN(F_ActionIfVariable);
QV_BUILTIN(F_ActionExecuteScript);
QV_BUILTIN(F_ActionInherited);

// Score, lives and health, the high-score table, particles and CD audio.
QV_BUILTIN(F_ActionSetScore);
// The new value is stored before any event runs, so handlers see it in the run state.
QV_BUILTIN(F_ActionSetLife);
QV_BUILTIN(F_ActionSetHealth);
// Takes the value to compare with, then the number of the comparison, and answers 1 or 0. The
// lives and health tests work the same way.
QV_BUILTIN(F_ActionIfScore);
QV_BUILTIN(F_ActionIfLife);
QV_BUILTIN(F_ActionIfHealth);
QV_BUILTIN(F_ActionDrawScore);
QV_BUILTIN(F_ActionDrawLife);
// The value comes first and the position after it; the score and lives versions start with the
// position and end with the caption.
QV_BUILTIN(F_ActionDrawVariable);
QV_BUILTIN(F_ActionDrawLifeImages);
QV_BUILTIN(F_ActionDrawHealth);
QV_BUILTIN(F_ActionSetCaption);
QV_BUILTIN(F_ActionHighscoreShow);
QV_BUILTIN(F_ActionHighscoreClear);
// Empties every type and emitter slot, so the actions that fill slots belong after it.
QV_BUILTIN(F_ActionPartsystCreate);
QV_BUILTIN(F_ActionPartsystDestroy);
QV_BUILTIN(F_ActionPartsystClear);
QV_BUILTIN(F_ActionParttypeCreateOld);
// Sets a sprite and a size change but no colours; those are left to F_ActionParttypeColour. The
// old form sets two colours and no sprite.
QV_BUILTIN(F_ActionParttypeCreate);
QV_BUILTIN(F_ActionParttypeColour);
QV_BUILTIN(F_ActionParttypeLife);
QV_BUILTIN(F_ActionParttypeSpeed);
QV_BUILTIN(F_ActionParttypeGravity);
// Takes the type, then a slot and number for each step, then a slot and number for death.
QV_BUILTIN(F_ActionParttypeSecondary);
// Has to run for a slot before F_ActionPartemitBurst or F_ActionPartemitStream can use it.
QV_BUILTIN(F_ActionPartemitCreate);
QV_BUILTIN(F_ActionPartemitDestroy);
QV_BUILTIN(F_ActionPartemitBurst);
QV_BUILTIN(F_ActionPartemitStream);
QV_BUILTIN(F_ActionCdPlay);
QV_BUILTIN(F_ActionCdStop);
QV_BUILTIN(F_ActionCdPause);
QV_BUILTIN(F_ActionCdResume);
// Answers 1 or 0 through result, as F_ActionCdPlaying does; the other CD actions set no result.
QV_BUILTIN(F_ActionCdPresent);
QV_BUILTIN(F_ActionCdPlaying);

// Drawing and extras.
QV_BUILTIN(F_ActionDrawSprite);
QV_BUILTIN(F_ActionDrawBackground);
QV_BUILTIN(F_ActionDrawText);
QV_BUILTIN(F_ActionDrawTextTransformed);
QV_BUILTIN(F_ActionDrawRectangle);
QV_BUILTIN(F_ActionDrawEllipse);
QV_BUILTIN(F_ActionDrawGradientHor);
QV_BUILTIN(F_ActionDrawGradientVert);
QV_BUILTIN(F_ActionDrawEllipseGradient);
QV_BUILTIN(F_ActionDrawLine);
QV_BUILTIN(F_ActionDrawArrow);
QV_BUILTIN(F_ActionColour);
QV_BUILTIN(F_ActionFont);
QV_BUILTIN(F_ActionSetCursor);
QV_BUILTIN(F_ActionWebpage);
QV_BUILTIN(F_ActionFullscreen);
QV_BUILTIN(F_ActionSnapshot);
QV_BUILTIN(F_ActionEffect);
