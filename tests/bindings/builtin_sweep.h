// The child side of the built-in sweep (builtin_sweep.cpp): engine_tests plays the sweep's game and
// calls the built-ins of a range of rows instead of running its tests when the environment asks.
#pragma once

// The child's exit code when QV_BUILTIN_SWEEP names a range, else -1 (run the tests).
int BuiltinSweep_ChildMain();
