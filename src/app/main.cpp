#include "platform/leak_report.h"
#include "platform/os_process.h"
#include "platform/signals.h"
#include "platform/start_heap.h"
#include "app/entry.h"

int main(int argc, char** argv) {
    Process_OpenStandardStreams(); // before anything opens a file
    StartHeap_Prepare();
    Signals_Install(); // first: loading the GL stack below can take a while
    Platform_PrepareLeakReport();
    // The last run's memory, device and window go with the process (a leak-checked build frees them).
    Entry_SetProcessEndsWithRuns(!Platform_LeakChecked());
    int code = QuillvaneMain(argc, argv);
    if (Entry_MemoryLeft()) Entry_EndProcess(code);
    return code;
}
