// The heap made ready for start-up: loading the graphics driver and compiling a game's code touch tens
// of megabytes, and on a virtual machine each first touch of a 4 KB page is a costly fault.
#pragma once

// Grows the heap once by a reserve and asks for it to be backed by huge pages where the system allows
// it (transparent huge pages "always" or "madvise"); elsewhere it changes nothing that matters. Call
// first thing in main, before any thread starts.
void StartHeap_Prepare();
