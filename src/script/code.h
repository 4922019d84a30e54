// Compiled code and scripts.
//
// A CCode holds one piece of script code: either bytecode inside the loaded game image (a code
// index into the CODE chunk) or source text that the run-time compiler turns into a tree and
// bytecode. Scripts are named codes called by function id 100000 + index.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/bytecode.h"
#include "script/value.h"

class CInstance;
struct TreeNode;

enum CodeKind { eCodeProgram = 1, eCodeExpression = 2, eCodeConstant = 3 };

// Names under which codes built from source text are compiled (white space becomes "_").
constexpr const char* kCodeNameScript = "Script.%s";          // script name
constexpr const char* kCodeNameObject = "Object.%s.%s.%d";    // object, event, sub-event
constexpr const char* kCodeNameRoom = "Room.%s";              // room name
constexpr const char* kCodeNameInstance = "Instance.%s.%d";   // room name, entry
constexpr const char* kCodeNameExtension = "Extension.%s.%s"; // extension, function
constexpr const char* kCodeNameConstant = "Constant.%d";      // counter

class CCode {
public:
    static CCode* FromSource(const char* text, bool expression);
    static CCode* FromIndex(int index, bool expression);
    virtual ~CCode();

    bool Compile(const char* name);

    CCode* m_pNext = nullptr;
    int m_kind = eCodeProgram;
    bool m_compiled = false;
    const char* m_source = nullptr; // borrowed
    TreeNode* m_pTree = nullptr;    // parse tree; owned by the compiler's side
    VMValue m_value{};              // the value of a constant code
    VMBuffer* m_pVM = nullptr;      // bytecode
    VMBuffer* m_pDebugInfo = nullptr;
    char* m_pSourceCopy = nullptr; // tracked copy, or the borrowed source of indexed code
    bool m_ownsSourceCopy = false;
    char* m_pName = nullptr; // tracked
    int m_codeIndex = -1;
    bool m_fromText = false;

private:
    CCode() = default;
};

// Every code made from a code index, newest first.
CCode* Code_ListHead();
int Code_ListCount();

// The table of codes that objects and rooms refer to by position.
int Code_Add(int index, bool expression);
CCode* Code_GetByIndex(int i);
int Code_Count();
void Code_FreeAll();

// --- seams filled by the compiler, the virtual machine and the debug-information file ----------

// Lexer, parser, checks and (unless the tree interpreter is used) the generator. Answers false
// with the error left by CompileError.
using CodeCompilerFn = bool (*)(CCode* code);
void Code_SetCompiler(CodeCompilerFn compiler);

// Runs compiled code; false on a run-time failure with Code_ErrorText set.
using CodeRunnerFn = bool (*)(CCode* code, CInstance* self, CInstance* other, VMValue* result);
void Code_SetRunner(CodeRunnerFn runner);
bool ExecuteCodeErrorResult(CCode* code, CInstance* self, CInstance* other, VMValue* result);

// Source text and line entries (a u32 word count, then the words) of a code index, when the
// debug-information file is loaded.
using DebugInfoLookupFn = bool (*)(int index, const char** source, uint8_t** words, size_t* available);
void Code_SetDebugInfoLookup(DebugInfoLookupFn lookup);
DebugInfoLookupFn Code_DebugInfoLookup();

// --- argument slots ------------------------------------------------------------------------------

constexpr int kArgumentSlotCount = 16;
// The argument slots of the running code: each script call has cells of its own, filled from the
// arguments given; code outside scripts has the root cells. argumentN and argument[n] reach these.
using ArgumentArray = VMValue[kArgumentSlotCount];
// The running code's argument state, one 16-byte block: a script frame saves and restores it whole.
struct ArgumentState {
    ArgumentArray* cells;
    int32_t count; // argument_count
    // Slots from 0 that may hold a value; the others are clear (all bytes 0). A call gives back only
    // these. A writer of a slot names it through Argument_Written.
    int32_t inUse;
};
static_assert(sizeof(ArgumentState) == 16, "the argument state moves as one 16-byte block");
extern ArgumentState g_Arguments;
#define g_ArgumentCells (g_Arguments.cells)
#define g_ArgumentCount (g_Arguments.count)
#define g_ArgumentsInUse (g_Arguments.inUse)
inline ArgumentArray* Argument_AsArray(VMValue* cells) { return reinterpret_cast<ArgumentArray*>(cells); }
// The slots of the running code as an array of 16 (an lvalue: index, copy or walk it like one).
#define ArgumentSlots (*g_ArgumentCells)

// The cells of the calls under way, innermost last; every cell above the top is clear. Reserved
// once and never moved (pages are committed as calls reach them).
struct ArgumentCellStack {
    VMValue* top = nullptr;
    VMValue* limit = nullptr;
};
extern ArgumentCellStack g_ArgumentCellStack;
// The top of the stack, reserved at the first use.
VMValue* Argument_ReserveCells();
// Argument_TakeCells past its common case: the first call, or a full stack.
VMValue* Argument_TakeFirstCells();
// Sixteen clear cells for a call; null when the stack of them is full.
[[gnu::always_inline]] inline VMValue* Argument_TakeCells() {
    // One test for both: before the stack is reserved its top and limit are null.
    VMValue* at = g_ArgumentCellStack.top;
    if (reinterpret_cast<uintptr_t>(at) + kArgumentSlotCount * sizeof(VMValue) >
        reinterpret_cast<uintptr_t>(g_ArgumentCellStack.limit)) [[unlikely]]
        return Argument_TakeFirstCells();
    g_ArgumentCellStack.top = at + kArgumentSlotCount;
    return at;
}
// Frees what the first inUse cells of the innermost call hold, clears them and gives them back.
[[gnu::always_inline]] inline void Argument_GiveBackCells(VMValue* cells, int inUse) {
    // A pointer walk: calls give back one or two cells, where a counted loop's set-up costs more.
    for (VMValue *c = cells, *end = cells + inUse; c < end; ++c) {
        // A string or an array (kinds 1 and 2) owns what it points at.
        if (static_cast<unsigned>(VMValue_Kind(*c)) - VALUE_STRING <= VALUE_ARRAY - VALUE_STRING) FreeValue(c);
        *c = VMValue{};
    }
    g_ArgumentCellStack.top = cells;
}
inline void Argument_Written(int slot) {
    if (slot >= g_ArgumentsInUse) g_ArgumentsInUse = slot < kArgumentSlotCount ? slot + 1 : kArgumentSlotCount;
}
void Code_FreeArgumentSlots();
// Runs code with argc (at most 16) arguments in the slots, the rest real 0, and gives the caller's
// slots back afterwards; false when the run failed. A caller that drops its arguments after the run
// may let it take them: numbers and strings then move into the slots and read as real 0 afterwards.
bool Code_ExecuteWithArguments(CCode* code, CInstance* self, CInstance* other, int argc, VMValue* args,
                               VMValue* result, bool take = false);

// The reader of argumentN's row; the fast loop reads the slot itself where a row uses it.
template <int N> bool Argument_Read(CInstance*, int index, VMValue* out) {
    FreeValue(out);
    GetValueIndexed(out, &ArgumentSlots[N], index);
    return true;
}
using ArgumentReaderFn = bool (*)(CInstance*, int, VMValue*);
ArgumentReaderFn Argument_Reader(int n); // null outside the slots

// --- scripts -------------------------------------------------------------------------------------

class CScript {
public:
    CScript() = default;
    virtual ~CScript();
    bool LoadFromChunk(const uint8_t* entry);
    bool Compile();
    CCode* GetCode() const { return m_pCode; }
    // The source text as a new tracked string (empty when there is none).
    char* GetSource() const;

    CCode* m_pCode = nullptr;
    int m_codeIndex = -1;          // games with bytecode
    char* m_pSource = nullptr;     // games with source text (tracked copy)
    const char* m_pName = nullptr; // in the game image
};

// SCPT chunk: a count and the image offsets of the entries {name offset, code index or text offset}.
bool Script_Load(const uint8_t* payload, uint32_t length);
void Script_Clear();
bool Script_Prepare();
int Script_Count();
bool Script_Exists(int index);
const char* Script_GetName(int index);
CScript* Script_Get(int index);
// The script table as the call path reads it (kept by Script_Load and Script_Clear).
extern CScript* const* g_ScriptTable;
extern int g_ScriptTableSize;
inline CScript* Script_At(int index) {
    return static_cast<unsigned>(index) < static_cast<unsigned>(g_ScriptTableSize) ? g_ScriptTable[index] : nullptr;
}
int Script_Find(const char* name);
bool Script_Execute(int index, CInstance* self, CInstance* other, int argc, VMValue* result, VMValue* args,
                    bool take = false); // take: as Code_ExecuteWithArguments
// Script_Execute taking the arguments, for script_execute: a call per use, its arguments all in registers.
bool Script_ExecuteTaking(int index, CInstance* self, CInstance* other, int argc, VMValue* result, VMValue* args);
void Script_FreeAll();
