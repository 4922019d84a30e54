// Cloud files, workshop publishing and screenshots of the Steam layer.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/load_save.h"
#include "services/steam.h"
#include "services/steam_internal.h"

namespace {

// The platforms are a bit mask, so -1 sets every bit.
constexpr int kAllPlatforms = -1;

// True from SteamCloud_Start to SteamCloud_Stop; a screenshot request arriving outside that span
// is dropped.
bool g_screenshotObject = false;
// Latched by SteamCloud_ScreenshotRequested and kept until the script asks, so a request is not
// lost between two steps.
bool g_screenshotRequested = false;

// Handles the answer to the final publish call. Unlike the share handlers it does not delete
// itself: it is a member of g_publish and is bound again for the next publish.
class PublishResult : public SteamCallResult {
public:
    // The object is not from new, so SteamCalls_FreeAll must not delete it.
    PublishResult() { m_owned = false; }
    void Run(const SteamResult& result) override;
};

// The one publish that can run at a time. The texts are copies because the publish call is made
// later, from the last share's answer, when the caller's pointers may no longer be valid.
struct Publishing {
    bool inProgress = false;
    bool shareFailed = false;
    // Shares started and not yet answered: 2 with a preview, 1 without.
    int outstanding = 0;
    std::string file, preview, title, description;
    PublishResult result;
};
Publishing g_publish;

void PublishResult::Run(const SteamResult& result) {
    if (result.result == 1 && !result.ioFailure)
        Steam_Log("workshop publish success\n");
    else
        Steam_Log("Error publishing to workshop - error code %d\n", result.result);
    // Success and failure both end the publish, so the script can start another one.
    g_publish.inProgress = false;
}

// Handles a share asked for by the script. The outcome goes to the log only, and the handler frees
// itself after its one answer.
class ShareHandler : public SteamCallResult {
public:
    void Run(const SteamResult& result) override {
        if (result.ioFailure)
            Steam_Log("File share failed : IO Failure\n");
        else if (result.result != 1)
            Steam_Log("File share failed with error: %d\n", result.result);
        else
            Steam_Log("File share success\n");
        delete this;
    }
};

// Handles one share of a publish. The last answer to arrive makes the publish call, provided no
// share failed. With a file and a preview the count goes from 2 to 1, where Run returns, then to
// 0, where it publishes.
class PublishShareHandler : public SteamCallResult {
public:
    void Run(const SteamResult& result) override {
        if (result.result != 1 && !result.ioFailure) {
            Steam_Log("File share failed with error: %d\n", result.result);
            // Stays set for the rest of this publish, so a later success of the other share cannot
            // lead to a publish with a file absent.
            g_publish.shareFailed = true;
        } else if (result.ioFailure) {
            Steam_Log("File share failed: IO Failure\n");
            g_publish.shareFailed = true;
        } else {
            Steam_Log("File share success\n");
        }
        --g_publish.outstanding;
        // From here on only g_publish may be used, as the handler's own members are gone.
        delete this;
        if (g_publish.outstanding > 0) return;
        if (g_publish.shareFailed) {
            g_publish.inProgress = false;
            return;
        }
        g_publish.result.Bind(SteamApi().PublishWorkshopFile(
            g_publish.file.c_str(), g_publish.preview.c_str(), SteamApi().AppId(), g_publish.title.c_str(),
            g_publish.description.c_str(), 0, 0));
    }
};

// Binds a new share handler of type H to a share of the file; false when the library made no call.
template <typename H> bool Share(const char* name) {
    auto* handler = new H();
    handler->Bind(SteamApi().FileShare(name));
    // A bound handler now belongs to the call-result table and deletes itself in Run. An unbound
    // one would get no answer, so it is deleted here.
    if (handler->Bound()) return true;
    delete handler;
    return false;
}

// A local file through the save area when it is there, else beside the game; empty when neither.
std::string ResolveLocal(const char* name) {
    char path[1024] = "";
    // The save area is tried first, so a saved file hides one of the same name beside the game.
    if (LoadSave_SaveFileExists(name))
        LoadSave_MapWritePath(path, sizeof path, name);
    else if (LoadSave_BundleFileExists(name))
        LoadSave_MapReadPath(path, sizeof path, name);
    return path;
}

// Forgets the file, writes it and syncs it to every platform.
double WriteCloudFile(const char* name, const void* data, int32_t size) {
    SteamApi().FileForget(name);
    // The platforms are set only on a file that was really written, and their result does not
    // change the answer.
    if (!SteamApi().FileWrite(name, data, size)) return 0;
    SteamApi().SetSyncPlatforms(name, kAllPlatforms);
    return 1;
}

} // namespace

// Puts the publish and screenshot state back to idle, then asks Steam to pass screenshot requests
// to the game instead of taking the picture itself. The hook comes last, when the flags are ready
// for a request.
void SteamCloud_Start() {
    // Goes first, so that the answer to an earlier publish cannot end a new one.
    g_publish.result.Unbind();
    g_publish.inProgress = false;
    g_publish.shareFailed = false;
    g_publish.outstanding = 0;
    g_screenshotObject = true;
    g_screenshotRequested = false;
    SteamApi().HookScreenshots(true);
}

// Drops the publish under way without waiting for its answer. Share handlers still bound are owned
// ones and are left to SteamCalls_FreeAll.
void SteamCloud_Stop() {
    g_publish.result.Unbind();
    g_publish.inProgress = false;
    g_publish.outstanding = 0;
    g_publish.file = g_publish.preview = g_publish.title = g_publish.description = std::string();
    g_screenshotObject = false;
    g_screenshotRequested = false;
}

void SteamCloud_ScreenshotRequested() {
    if (g_screenshotObject) g_screenshotRequested = true;
}

double Steam_IsCloudEnabledForApp() { return SteamApi().CloudEnabledForApp() ? 1 : 0; }
double Steam_IsCloudEnabledForAccount() { return SteamApi().CloudEnabledForAccount() ? 1 : 0; }
double Steam_FilePersisted(const char* name) { return SteamApi().FilePersisted(name) ? 1 : 0; }

double Steam_GetQuotaTotal() {
    // Both start at 0, which is the answer if the library does not fill them in.
    int32_t total = 0, available = 0;
    SteamApi().Quota(&total, &available);
    return total;
}

double Steam_GetQuotaFree() {
    int32_t total = 0, available = 0;
    SteamApi().Quota(&total, &available);
    return available;
}

double Steam_FileWrite(const char* name, const char* data, int32_t size) {
    // The size comes from the script: never read past the text, and a negative size writes nothing.
    if (size < 0) return 0;
    // Null data counts as empty text. With "abc", a size of 10 becomes 3, while a size of 2 writes
    // "ab". The cast below runs only when the length is smaller than size, so it fits an int32_t.
    size_t length = data ? std::strlen(data) : 0;
    if (static_cast<size_t>(size) > length) size = static_cast<int32_t>(length);
    return WriteCloudFile(name, data ? data : "", size);
}

// Reads the whole local file into memory before touching the cloud copy, so a file that cannot be
// found or opened leaves the cloud copy as it was.
double Steam_FileWriteFile(const char* name, const char* localFile) {
    std::string path = ResolveLocal(localFile);
    if (path.empty()) {
        Steam_Log("Failed to find local file %s\n", localFile);
        return 0;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        Steam_Log("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return 0;
    }
    std::vector<char> block;
    // A file of 10000 bytes arrives as pieces of 4096, 4096 and 1808; the next read gives 0 and
    // ends the loop.
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) block.insert(block.end(), chunk, chunk + n);
    std::fclose(f);
    // The file's bytes whole, a zero byte inside included.
    return WriteCloudFile(name, block.data(), static_cast<int32_t>(block.size()));
}

bool Steam_FileRead(const char* name, std::string* text) {
    // Cleared before the checks, so every failure below leaves the text empty.
    text->clear();
    if (!SteamApi().FileExists(name)) {
        Steam_Log("File read failed: file does not exist\n");
        return false;
    }
    int32_t size = SteamApi().FileSize(name);
    if (size <= 0) return false;
    std::string block(static_cast<size_t>(size), '\0');
    // A read that gives fewer bytes than the announced size counts as a failure, and the partial
    // text is not handed out.
    if (SteamApi().FileRead(name, block.data(), size) != size) return false;
    // As text: up to the first zero byte.
    text->assign(block.c_str());
    return true;
}

double Steam_FileDelete(const char* name) { return SteamApi().FileDelete(name) ? 1 : 0; }
double Steam_FileExists(const char* name) { return SteamApi().FileExists(name) ? 1 : 0; }
double Steam_FileSize(const char* name) { return SteamApi().FileSize(name); }

// Answers 1 once the share has been asked for. How it ends is known later and only logged, by
// ShareHandler.
double Steam_FileShare(const char* name) {
    if (!SteamApi().LoggedOn()) {
        Steam_Log("File share failed: must be logged on\n");
        return 0;
    }
    if (!SteamApi().FileExists(name)) {
        Steam_Log("File share failed: \"%s\" does not exist, must write first\n", name);
        return 0;
    }
    Steam_Log("Uploading %s to cloud...\n", name);
    Share<ShareHandler>(name);
    return 1;
}

// Starts a publish in two stages: the file and the optional preview are shared first, and
// PublishShareHandler makes the publish call after the last share. The 1 answered here means the
// first stage was begun, not that the item is published.
double Steam_PublishWorkshopFile(const char* file, const char* preview, const char* title,
                                 const char* description) {
    if (g_publish.inProgress) {
        Steam_Log("Workshop publish already in progress...\n");
        return 0;
    }
    for (const char* name : {file, preview}) {
        // The preview is optional: null or empty skips the check, as it skips the share below.
        if (name == preview && (!preview || !*preview)) continue;
        if (!SteamApi().FileExists(name)) {
            Steam_Log("Write file \"%s\" to remote storage first\n", name);
            return 0;
        }
    }
    if (!SteamApi().LoggedOn()) {
        Steam_Log("Workshop publish error - user must be logged on\n");
        return 0;
    }
    Steam_Log("workshop publish - uploading to cloud...\n");
    // All of g_publish is filled in before the first share, because the share handlers read it.
    g_publish.outstanding = 0;
    g_publish.shareFailed = false;
    g_publish.inProgress = true;
    g_publish.file = file ? file : "";
    g_publish.preview = preview ? preview : "";
    g_publish.title = title ? title : "";
    g_publish.description = description ? description : "";
    // The count rises after Share returns, which relies on answers coming later and not from
    // inside the call.
    if (Share<PublishShareHandler>(file)) ++g_publish.outstanding;
    if (preview && *preview && Share<PublishShareHandler>(preview)) ++g_publish.outstanding;
    // A share the library would not start leaves nothing to wait for.
    if (g_publish.outstanding == 0) g_publish.inProgress = false;
    return 1;
}

// Reading clears the flag, so one request is reported once, however many steps passed before the
// script asked.
double Steam_IsScreenshotRequested() {
    bool requested = g_screenshotRequested;
    g_screenshotRequested = false;
    return requested ? 1 : 0;
}

double Steam_SendScreenshot(const char* localFile, int width, int height) {
    std::string path = ResolveLocal(localFile);
    if (path.empty()) {
        Steam_Log("steam_send_screenshot: failed to find file %s\n", localFile);
        return -1;
    }
    // Null means no thumbnail file is supplied. The library's handle is passed on as the answer.
    return SteamApi().AddScreenshot(path.c_str(), nullptr, width, height);
}
