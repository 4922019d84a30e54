// Pictures fetched from http(s) addresses. Graphic resources hand the address and a record to the
// starter that start-up installs (the HTTP client); when the request ends, the done routine gets the
// bytes on the main thread, builds the event map and answers the event number to raise.
#pragma once

#include <cstdint>

struct ImageDownload {
    const char* url;
    int httpStatus;
    const uint8_t* bytes;
    int64_t count;
};

using ImageDownloadDone = int (*)(const ImageDownload& download, void* record, int* asyncLoad);
using ImageDownloadFree = void (*)(void* record);
// Answers false when no request could be made; the record is then still the caller's.
using ImageDownloadStarter = bool (*)(const char* url, ImageDownloadDone done, ImageDownloadFree release,
                                      void* record);

void ImageDownload_SetStarter(ImageDownloadStarter starter);
ImageDownloadStarter ImageDownload_Starter();
bool ImageDownload_Start(const char* url, ImageDownloadDone done, ImageDownloadFree release, void* record);

// A name that is a download address: "http://" or "https://", case as written.
bool ImageDownload_IsAddress(const char* name);

// The asynchronous event of a finished picture download (other event 60).
constexpr int kImageLoadedEvent = 60;
