// The release-mode switch of the vertex writers, vertex_submit and vertex_freeze: 1 binds the checked
// forms, 0 the fast ones.
#pragma once

void InitVertexFastFunctions(int validating);
