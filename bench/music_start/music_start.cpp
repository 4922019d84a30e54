// Times what starting MP3 music costs the step: the five commands a game's music start sends
// (open, set, set, play, setaudio), 50 starts on the loopback device. bench/music_start/run runs it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>
#include "platform/audio_device.h"
#include "platform/mci.h"
int main(int argc, char** argv) {
    if (!AudioDevice_Start(AudioOutput::Loopback)) return 1;
    std::string path = argv[1];
    std::vector<double> us;
    for (int run = 1; run <= 50; ++run) {
        std::string a = "MediaFile" + std::to_string(run);
        auto t0 = std::chrono::steady_clock::now();
        Mci_SendString(("open \"" + path + "\" type mpegvideo alias " + a).c_str(), nullptr, 0);
        Mci_SendString(("set " + a + " time format milliseconds").c_str(), nullptr, 0);
        Mci_SendString(("set " + a + " seek exactly on").c_str(), nullptr, 0);
        Mci_SendString(("play " + a).c_str(), nullptr, 0);
        Mci_SendString(("setaudio " + a + " volume to 1000").c_str(), nullptr, 0);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        Mci_WaitMusicQueued(a, 10000);
        Mci_SendString(("close " + a).c_str(), nullptr, 0);
    }
    std::sort(us.begin(), us.end());
    std::printf("music start (open, set, set, play, setaudio): median %.0f us, 90%% %.0f us, max %.0f us over %zu\n",
                us[us.size() / 2], us[us.size() * 9 / 10], us.back(), us.size());
    Mci_CloseAll();
    AudioDevice_Stop();
}
