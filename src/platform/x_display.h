// The X display under the game window when SDL draws on X. Xlib's own error handlers end the process
// at once (exit 1) on a lost connection and on any error, so the game end and its saves would never
// run: ours hand a lost connection to the run's end and let errors about the game's window pass once
// another client destroyed it. The display also answers which keys are held, whichever window has
// the focus. Every function does nothing on another video driver.
#pragma once

#include <cstdint>

// Takes the SDL window's display (the handlers are installed with the first window). lost runs, on
// the thread that met the loss, when the connection is gone: it must not return (Xlib would end the
// process), and nothing it runs may wait on the display.
void XDisplay_Attach(void* sdlWindow, void (*lost)());
// The window is destroyed: what the display still has to say about it is heard first.
void XDisplay_Detach();
bool XDisplay_Attached();
// The connection broke (the server ended, the client was killed).
bool XDisplay_Lost();
// Another client destroyed the game window (the connection lives on).
bool XDisplay_WindowGone();
// SDL shows the window, and hides a shown one before destroying it, by waiting for the display to say
// it was mapped or unmapped, which it never says of a window another client destroyed. Asks the
// display now (one round trip) whether the window is still there, true when it is; a window found gone
// gets the word SDL's hiding would wait for (an unmap put first in the queue).
bool XDisplay_WindowStillThere();
// An SDL window-manager event (SDL_SysWMmsg): the display telling that the game window was destroyed.
void XDisplay_Heard(const void* systemMessage);
// Sends the game window a release of SDL mouse button 1 to 3 at (x, y), as from the display: SDL's
// own state follows. False without an X display.
bool XDisplay_SendButtonRelease(int sdlButton, int x, int y);
// Marks each SDL scan code held on the display now (asked at most once a millisecond) in
// held[0..count); false without an X display.
bool XDisplay_HeldScancodes(bool* held, int count);
// The keyboard's group (which of the layouts set up together types now), as the display last told:
// it says so at every switch. -1 without an X display or its keyboard extension.
int XDisplay_KeyboardGroup();
// Sets keyOf[sc] to the character (Unicode, 0 for none) that each key of the main block (letters,
// digit row, punctuation) types unshifted in the keyboard's present group, and marks those keys in
// fromDisplay; false, with nothing changed, without an X display and its keyboard extension.
bool XDisplay_LayoutKeys(int32_t* keyOf, bool* fromDisplay, int count);
