#include "runtime/entry.h"

#include "foundation/console.h"

int QuillvaneMain(int /*argc*/, char** /*argv*/) {
    g_MainConsole->Output("Quillvane: no game loaded.\n");
    return 0;
}
