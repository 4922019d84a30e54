#include "platform/steam_backend.h"

namespace {

SteamBackend g_absent; // the base class is the absent back end: its load fails
SteamBackend* g_backend = &g_absent;

} // namespace

SteamBackend* Steam_Backend() { return g_backend; }
void Steam_SetBackend(SteamBackend* backend) { g_backend = backend ? backend : &g_absent; }
