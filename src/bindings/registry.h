// Registration of every built-in function family. A built-in's id is its row in the function table,
// so the order below is part of what compiled games rely on: never reorder, only append.
#pragma once

// Registers every family in its fixed order, logging each step on the main console. Run by the first
// pass over the game data right after the header; starts from an empty function table.
void InitQVLFunctions();

// Start-up of the bindings: the built-in variable table (app/'s start-up makes InitQVLFunctions part of
// the game loader's registration step).
void Bindings_Install();

void InitGameFunctions();
void InitMathFunctions();
void InitGraphicsFunctions();
void InitActionFunctions();
void InitFileFunctions();
void InitResourceFunctions();
void InitInteractionFunctions();
void InitD3DFunctions();
void InitParticleFunctions();
void InitMiscFunctions(); // without the external_ names in Steam mode
void InitExternalFunctions(); // the external_ names, registered by InitMiscFunctions
void InitDSFunctions();
void InitSoundFunctions();
void InitPhysicsFunctions();
void InitGamepadFunctions();
void RegisterBufferFunctions();
void InitVertexFunctions();
void RegisterNetworkFunctions();
void InitShaderFunctions();
void InitVertexFormatFunctions();
void InitSteamFunctions();
void InitPushFunctions();
void InitIAPFunctions();
void InitNuboFunctions(); // registers the in-app purchase family first
void InitWin8Functions();
