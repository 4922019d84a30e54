// Start-up and shutdown of the asynchronous services: the pump's place in the step, the HTTP workers
// and the pending requests.
#pragma once

// Puts Run_AsyncEvents into the step's asynchronous stage.
void Services_Install();
// Ends the HTTP exchanges, joins their workers and drops every pending request and buffer group.
void Services_Shutdown();
