// SIGTERM and SIGINT ask the engine to end: the handler only records the request, and the message
// pump turns it into the end of the run (also while game code loops: the machine pumps as it runs).
#pragma once

// Installs the handlers (once; SDL leaves handlers that are not the default ones in place).
void Signals_Install();
// True once a termination signal arrived (it stays true).
bool Signals_QuitRequested();
