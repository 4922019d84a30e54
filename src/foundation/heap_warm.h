// Faulting in the heap ahead of a large load.
//
// Where the host backs guest memory only when it is first touched, and the heap asks for huge pages,
// every fresh 2 MB of heap is zeroed on first touch: a load that builds megabytes of tables spends a
// good part of its time there. A thread of our own asks the kernel for the heap's next pages while
// the load goes on, so the load's allocations land on pages that are already in place. Nothing is
// written: a page that is already there stays as it is.
#pragma once

#include <cstddef>

// Starts faulting in up to bytes of the heap's unused top (never past the heap's end) on a thread of
// its own, and returns at once. Does nothing under the sanitizers, whose heaps are not the C library's.
void Heap_WarmAhead(size_t bytes);

// Heap_WarmAhead's thread: faults in the whole pages from start to start + bytes on a thread of its
// own (stopping at the first range the kernel refuses) and returns at once; false if no thread started.
// It runs in every build, so the thread build checks it too.
bool Heap_WarmPages(void* start, size_t bytes);
