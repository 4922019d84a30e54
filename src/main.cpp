#include "platform/leak_report.h"
#include "platform/signals.h"
#include "platform/start_heap.h"
#include "runtime/entry.h"

int main(int argc, char** argv) {
    StartHeap_Prepare();
    Signals_Install(); // first: loading the GL stack below can take a while
    Platform_PrepareLeakReport();
    return QuillvaneMain(argc, argv);
}
