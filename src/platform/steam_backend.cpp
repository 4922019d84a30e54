#include "platform/steam_backend.h"

namespace {

SteamBackend g_absent; // the base class is the absent back end: its load fails
SteamBackend* g_steamBackend = &g_absent;

} // namespace

SteamBackend* Steam_Backend() { return g_steamBackend; }
void Steam_SetBackend(SteamBackend* backend) { g_steamBackend = backend ? backend : &g_absent; }
