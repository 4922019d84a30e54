#include "platform/leak_report.h"
#include "runtime/entry.h"

int main(int argc, char** argv) {
    Platform_PrepareLeakReport();
    return QuillvaneMain(argc, argv);
}
