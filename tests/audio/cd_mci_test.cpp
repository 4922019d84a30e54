// The media-command stand-in's replies and errors, and the CD operations' command sequences against an
// empty drive and a fake disc of ten tracks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/cd_audio.h"
#include "platform/mci.h"

namespace {

class CdTest : public testing::Test {
protected:
    void SetUp() override {
        Mci_ClearCannedReplies();
        Mci_ClearLog();
    }
    void TearDown() override {
        Mci_ClearCannedReplies();
        Mci_ClearLog();
    }
    void InsertDisc(const char* mode = "stopped") {
        Mci_SetCannedReply("status cdaudio media present", "true");
        Mci_SetCannedReply("status cdaudio number of tracks", "10");
        Mci_SetCannedReply("status cdaudio position", "03:12:45:10");
        Mci_SetCannedReply("status cdaudio mode", mode);
    }
    // The commands sent since the last call.
    std::vector<std::string> Sent() {
        // Copied before the clear, so the result outlives the emptied log.
        std::vector<std::string> log = Mci_CommandLog();
        Mci_ClearLog();
        return log;
    }
    static bool Has(const std::vector<std::string>& log, const std::string& command) {
        // Whole strings are compared: "play cdaudio from 4" does not match "play cdaudio from 4 to
        // 11".
        for (auto& c : log)
            if (c == command) return true;
        return false;
    }
};

TEST_F(CdTest, TheStandInAnswersUnknownCommandsAndTheEmptyDriveWithFixedCodes) {
    // Filled beforehand, so the empty string below proves that a failed command clears the reply.
    char reply[32] = "junk";
    EXPECT_EQ(Mci_SendString("bogus", reply, sizeof reply), kMciErrUnrecognizedCommand);
    EXPECT_STREQ(reply, "");
    EXPECT_EQ(Mci_SendString("play nothing_open", reply, sizeof reply), kMciErrUnknownDevice);
    // The empty drive: the open fails with one fixed code, the queries answer as without a disc.
    EXPECT_EQ(Mci_SendString("open cdaudio", reply, sizeof reply), 262);
    EXPECT_EQ(Mci_SendString("status cdaudio media present", reply, sizeof reply), 0);
    EXPECT_STREQ(reply, "false");
    EXPECT_EQ(Mci_SendString("status cdaudio number of tracks", reply, sizeof reply), 0);
    EXPECT_STREQ(reply, "0");
    char text[128];
    EXPECT_TRUE(Mci_GetErrorString(kMciErrDeviceNotReady, text, sizeof text));
    EXPECT_NE(std::string(text).find("no disc"), std::string::npos);
    EXPECT_FALSE(Mci_GetErrorString(12345, text, sizeof text));
    // A missing file and a path longer than the command texts allow are refused, never cut.
    EXPECT_EQ(Mci_SendString("open \"/nonexistent/x.mp3\" type mpegvideo alias M", nullptr, 0), kMciErrFileNotFound);
    std::string longName = "open \"/" + std::string(1100, 'a') + ".mp3\" type mpegvideo alias M";
    EXPECT_EQ(Mci_SendString(longName.c_str(), nullptr, 0), kMciErrNameTooLong);
    // The reply is cut to the caller's buffer.
    Mci_SetCannedReply("status cdaudio position", "03:12:45:10");
    // Four bytes hold three characters and the terminator.
    char small[4];
    Mci_SendString("status cdaudio position", small, sizeof small);
    EXPECT_STREQ(small, "03:");
}

TEST_F(CdTest, AnEmptyDriveAnswersZeroAndSendsNothingAfterThePresentTest) {
    EXPECT_EQ(CD_Number(), 0);
    EXPECT_FALSE(CD_Playing());
    EXPECT_FALSE(CD_Paused());
    EXPECT_EQ(CD_Track(), 0);
    EXPECT_EQ(CD_Length(), 0);
    EXPECT_EQ(CD_Position(), 0);
    EXPECT_EQ(CD_TrackPosition(), 0);
    EXPECT_EQ(CD_TrackLength(3), 0);
    // Drops the commands of the queries above, so the loop below judges only the six control
    // calls.
    Sent();
    CD_Play(1, 3);
    CD_Stop();
    CD_Pause();
    CD_Resume();
    CD_SetPosition(1000);
    CD_SetTrackPosition(1000);
    for (const std::string& c : Sent())
        EXPECT_TRUE(c == "open cdaudio" || c == "status cdaudio media present") << c;
    EXPECT_EQ(CD_Init(), kMciErrDeviceNotReady);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"close cdaudio", "open cdaudio"}));
}

TEST_F(CdTest, AFakeDiscOfTenTracksGetsThePlayAndPositionCommands) {
    InsertDisc();
    Sent();
    // Track 0 is raised to 1, and the end is the start of the track after the last one wanted: 5 +
    // 1 = 6.
    CD_Play(0, 5);
    EXPECT_TRUE(Has(Sent(), "play cdaudio from 1 to 6"));
    // Track 10 is the disc's last, so no track 11 exists to stop at and the command has no "to".
    CD_Play(4, 10);
    std::vector<std::string> log = Sent();
    EXPECT_TRUE(Has(log, "play cdaudio from 4"));
    EXPECT_FALSE(Has(log, "play cdaudio from 4 to 11"));
    // A range that ends before it starts sets the time format but plays nothing.
    CD_Play(3, 2);
    log = Sent();
    EXPECT_TRUE(Has(log, "set cdaudio time format tmsf wait"));
    for (auto& c : log) EXPECT_EQ(c.rfind("play", 0), std::string::npos) << c;

    EXPECT_EQ(CD_Track(), 3);
    // From "03:12:45:10", track 3 at 12 min 45 s: (12 * 60 + 45) * 1000 = 765000; the last field
    // adds nothing.
    EXPECT_EQ(CD_TrackPosition(), 765000);
    EXPECT_EQ(CD_Number(), 10);
    // The canned mode is "stopped", which counts as paused here.
    EXPECT_TRUE(CD_Paused());
    Sent();
    EXPECT_EQ(CD_TrackLength(0), 0);
    EXPECT_EQ(CD_TrackLength(11), 0);
    // Track numbers outside 1 to 10 are turned away before the time format is switched.
    EXPECT_FALSE(Has(Sent(), "set cdaudio time format milliseconds wait"));
    Mci_SetCannedReply("status cdaudio length track 2", "187000");
    EXPECT_EQ(CD_TrackLength(2), 187000);
    log = Sent();
    // The length is read in milliseconds, so tmsf must come back last for later track positions.
    EXPECT_EQ(log.back(), "set cdaudio time format tmsf wait");

    CD_SetPosition(90000);
    EXPECT_TRUE(Has(Sent(), "seek cdaudio to 90000"));
    Mci_SetCannedReply("status cdaudio mode", "playing");
    // 125500 ms is 2 min 5 s with the half second dropped, in track 3 from the canned position. As
    // the mode is now "playing", a play command is expected.
    CD_SetTrackPosition(125500);
    log = Sent();
    EXPECT_TRUE(Has(log, "play cdaudio from 3:2:5")) << log.size();
    EXPECT_EQ(log.back(), "set cdaudio time format tmsf");
}

} // namespace
