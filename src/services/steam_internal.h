// Shared by the Steam layer's files: the call-result table and the parts' start, stop and callbacks.
#pragma once

#include "platform/steam_backend.h"

// One pending asynchronous call and the object that handles its answer. While bound, the object is
// listed under its call; the answer unbinds it before Run, so Run may bind it again (a retry) or delete
// it. Objects the layer keeps for itself (the publish result) set owned to false.
class SteamCallResult {
public:
    virtual ~SteamCallResult();
    virtual void Run(const SteamResult& result) = 0;
    void Bind(SteamAPICall call); // unbinds the previous call first; call 0 binds nothing
    void Unbind();
    bool Bound() const { return m_call != 0; }
    bool m_owned = true; // freed by the layer at shutdown when still bound

private:
    SteamAPICall m_call = 0;
};

// Deletes every owned call-result object still bound (the layer's shutdown).
void SteamCalls_FreeAll();

SteamBackend& SteamApi();
void Steam_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Statistics and leaderboards (steam_stats.cpp).
void SteamStats_Start();
void SteamStats_Stop();
void SteamStats_Callback(const SteamResult& result);
// The changed flag when the statistics have arrived; the pump stores them.
bool SteamStats_NeedStore();
void SteamStats_Stored();

// Cloud, workshop and screenshots (steam_cloud.cpp).
void SteamCloud_Start();
void SteamCloud_Stop();
void SteamCloud_ScreenshotRequested();
