// Start-up and shutdown of the asynchronous services: the pump's place in the step, the HTTP workers
// and the pending requests.
#pragma once

// Puts Run_AsyncEvents into the step's asynchronous stage, the network and Steam pumps after the begin
// step, the profiler's frame and step brackets around the frame, and the timing overlay on the scene's ends.
void Services_Install();
// Shuts Steam down, closes every network slot, ends the HTTP exchanges, joins their workers and drops every pending request and buffer group.
void Services_Shutdown();
