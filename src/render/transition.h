// Room transition settings kept for the games that set them: the engine draws no transition, but
// the table of script-defined kinds and the step count are stored and answered back.
#pragma once

// Kinds 1..999999; the table grows to kind + 1000 rows when a kind beyond it is defined. A null name
// clears the row's name.
void GR_Transition_Define(int kind, const char* name, int scriptId);
// Rows in the table, and a row's script id (-1 for none or outside the table) and name (null).
int GR_Transition_Capacity();
int GR_Transition_ScriptId(int kind);
const char* GR_Transition_Name(int kind);
// Values below 1 are stored as 1; 80 at start.
void GR_Transition_SetSteps(int steps);
int GR_Transition_GetSteps();
// The steps back to the start-up value, 80.
void GR_Transition_Reset();
// The table emptied and the steps back to 80: each run starts so.
void GR_Transition_ClearState();
