// Start-up and shutdown of the asynchronous services: the pump's place in the step, the HTTP workers
// and the pending requests.
#pragma once

#include "graphics/image_download.h"

// The picture downloads' starter (app/'s start-up gives it to the graphic resources): an HTTP request
// whose end hands the bytes to the done routine.
bool Services_StartImageDownload(const char* url, ImageDownloadDone done, ImageDownloadFree release,
                                 void* record);
// Shuts Steam down, closes every network slot, ends the HTTP exchanges, joins their workers and drops every pending request and buffer group.
void Services_Shutdown();
