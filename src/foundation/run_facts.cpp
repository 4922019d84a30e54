/*
 * Holds one replaceable set of callbacks and answers zero for whatever it lacks.
 */
#include "foundation/run_facts.h"

namespace {

RunFactsSource g_source;

} // namespace

void RunFacts_Set(const RunFactsSource& source) { g_source = source; }

const RunFactsSource& RunFacts_Source() { return g_source; }

void RunFacts_RoomSize(double* width, double* height) {
    // Both outputs are overwritten on refusal, so callers need no preset values.
    if (!g_source.roomSize || !g_source.roomSize(width, height)) *width = *height = 0;
}

int RunFacts_RoomSpeed() { return g_source.roomSpeed ? g_source.roomSpeed() : 0; }

int RunFacts_Fps() { return g_source.fps ? g_source.fps() : 0; }
