/*
 * Keeps a single replaceable download routine and passes each request straight to it; until one is
 * set, a start answers false, which leaves the record with its caller.
 */
#include "graphics/image_download.h"

#include <cstring>

namespace {
ImageDownloadStarter g_starter = nullptr;
}

void ImageDownload_SetStarter(ImageDownloadStarter starter) { g_starter = starter; }
ImageDownloadStarter ImageDownload_Starter() { return g_starter; }

bool ImageDownload_Start(const char* url, ImageDownloadDone done, ImageDownloadFree release, void* record) {
    return g_starter && g_starter(url, done, release, record);
}

bool ImageDownload_IsAddress(const char* name) {
    return name && (std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0);
}
