/*
 * Builds code objects from source text or from compiled entries of the game image, keeps the
 * tables of codes and scripts, and runs them with arguments of their own. Script_Load fills the
 * script table, Script_Prepare gives each script its code, and only then can Script_Execute run
 * one. Compiling, running and debug lookup go through installed hooks. A run swaps the global
 * argument state for a fresh block of cells and puts the old state back afterwards, so nested runs
 * form a stack.
 */
#include "script/code.h"

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/command_line.h"
#include "foundation/memory.h"
#include "foundation/name_index.h"
#include "script/binding.h"
#include "script/builtins.h"
#include "script/error.h"
#include "script/line_info.h"
#include "script/parser.h"
#include "script/prepared.h"

namespace {

VMValue g_rootArguments[kArgumentSlotCount];

// Enough blocks for the deepest nesting the value stack allows (a script frame takes more than 64
// bytes of it) and for every nested run.
constexpr size_t kArgumentCellBlocks = (4u << 20) / 64 + 256;

} // namespace

// Until a run installs its own cells, the arguments in force are the root ones.
ArgumentState g_Arguments = {&g_rootArguments, 0, kArgumentSlotCount};
ArgumentCellStack g_ArgumentCellStack;
// Borrowed view of the script vector's storage: Script_Load must set it again after sizing the
// vector, and Script_Clear resets it.
CScript* const* g_ScriptTable = nullptr;
int g_ScriptTableSize = 0;

// A heap block (zero pages, committed as calls reach them) rather than a mapping of our own, so a
// leak check at a fatal exit sees the strings the open calls' arguments hold.
static VMValue* g_argumentCellBase = nullptr;

// Returns the current top without moving it, so a caller that wants the cells must advance top
// itself.
VMValue* Argument_ReserveCells() {
    if (!g_ArgumentCellStack.top) {
        // The block count is 4,194,304 / 64 + 256 = 65,792, each of kArgumentSlotCount cells.
        // Zeroed memory matters because runs rely on untouched cells reading as real 0.
        void* p = std::calloc(kArgumentCellBlocks * kArgumentSlotCount, sizeof(VMValue));
        if (!p) OutOfMemory_Handler();
        g_argumentCellBase = static_cast<VMValue*>(p);
        g_ArgumentCellStack.top = g_argumentCellBase;
        g_ArgumentCellStack.limit = g_argumentCellBase + kArgumentCellBlocks * kArgumentSlotCount;
    }
    return g_ArgumentCellStack.top;
}

VMValue* Argument_TakeFirstCells() {
    VMValue* at = Argument_ReserveCells();
    // A full stack gives null and leaves top where it was; a block that ends exactly at the limit
    // still fits.
    if (at + kArgumentSlotCount > g_ArgumentCellStack.limit) return nullptr;
    g_ArgumentCellStack.top = at + kArgumentSlotCount;
    return at;
}

namespace {

// Names to indices, in place of a walk over the table.
NameIndex& g_nameIndex = *new NameIndex;

// Linked through m_pNext, newest first, and holds the codes made from a non-negative entry index,
// those of scripts included. It owns nothing.
CCode* g_codeList = nullptr;
int g_codeListCount = 0;
// Owns its codes, unlike the list above. A position may be null, so that the numbers Code_Add
// returned stay valid.
std::vector<CCode*> g_codes;

// These hooks are null until installed; Compile and ExecuteCodeErrorResult report an error in that
// case, while debug information is simply left out.
CodeCompilerFn g_compiler = nullptr;
CodeRunnerFn g_runner = nullptr;
DebugInfoLookupFn g_debugInfoLookup = nullptr;

// Parallel vectors of equal length: a script index addresses both, and an empty entry is null in
// both.
struct ScriptTable {
    std::vector<CScript*> scripts;
    std::vector<char*> names; // tracked copies
} g_scripts;

char* TrackedCopy(const char* text) { return text ? QV_STRDUP(text) : nullptr; }

// Walks the links rather than the nodes, so removing the head needs no special case. A code that
// is not on the list leaves the count unchanged.
void Unlink(CCode* code) {
    for (CCode** p = &g_codeList; *p; p = &(*p)->m_pNext) {
        if (*p == code) {
            *p = code->m_pNext;
            --g_codeListCount;
            return;
        }
    }
}

} // namespace

// --- CCode ---------------------------------------------------------------------------------------

CCode* CCode::FromSource(const char* text, bool expression) {
    // The text is borrowed, not copied, so it must outlive the code or at least its compilation.
    CCode* code = new CCode();
    code->m_kind = expression ? eCodeExpression : eCodeProgram;
    code->m_source = text;
    code->m_fromText = true;
    code->m_value = MakeReal(0);
    return code;
}

// The result counts as compiled from the start, so Compile refuses it. A missing entry still
// yields an object, with empty source and no bytecode, never null.
CCode* CCode::FromIndex(int index, bool expression) {
    CCode* code = new CCode();
    code->m_kind = expression ? eCodeExpression : eCodeProgram;
    code->m_compiled = true;
    code->m_codeIndex = index;
    code->m_value = MakeReal(0);
    const char* name = nullptr;
    uint8_t* bytes = nullptr;
    int length = 0;
    if (!Code_Entry(index, &name, &bytes, &length)) {
        code->m_source = "";
    } else {
        // The buffer does not own these bytes: the image must outlive the code.
        code->m_pVM = new VMBuffer(bytes, length);
        code->m_pName = TrackedCopy(name);
        const char* source = nullptr;
        uint8_t* words = nullptr;
        size_t available = 0;
        if (g_debugInfoLookup && g_debugInfoLookup(index, &source, &words, &available)) {
            code->m_source = source;
            if (words) code->m_pDebugInfo = DebugInfo_MakeBlock(words, available);
        }
        // An alias, not a copy. Only Compile sets m_ownsSourceCopy, so the destructor does not
        // free this text.
        code->m_pSourceCopy = const_cast<char*>(code->m_source);
    }
    // The destructor unlinks by this same test; change the two together or the list keeps a
    // dangling pointer.
    if (index >= 0) {
        code->m_pNext = g_codeList;
        g_codeList = code;
        ++g_codeListCount;
    }
    return code;
}

CCode::~CCode() {
    if (m_codeIndex >= 0) Unlink(this);
    // A constant code holds its value whether compiled or not.
    FreeValue(&m_value);
    Code_FreeTree(m_pTree, true);
    delete m_pVM;
    delete m_pDebugInfo;
    if (m_ownsSourceCopy) MemoryManager::Free(m_pSourceCopy);
    MemoryManager::Free(m_pName);
}

// The name is stored before anything can fail, so that even a refused compilation is reported
// under it.
bool CCode::Compile(const char* name) {
    if (name) {
        size_t n = std::strlen(name);
        // An existing block is reused when it holds the name and its terminator.
        if (!m_pName || MemoryManager::GetSize(m_pName) < static_cast<int>(n + 1)) {
            MemoryManager::Free(m_pName);
            m_pName = static_cast<char*>(QV_ALLOC(n + 1, false));
        }
        // Runs through n to copy the terminator as well. White space becomes an underscore, so "my
        // code" is stored as "my_code"; the unsigned cast keeps bytes above 127 within the range
        // isspace accepts.
        for (size_t i = 0; i <= n; ++i) {
            unsigned char c = static_cast<unsigned char>(name[i]);
            m_pName[i] = c && std::isspace(c) ? '_' : static_cast<char>(c);
        }
    }
    if (m_compiled) {
        CompileError(this, 0, "Internal Error: Recompiling compiled code.");
        return false;
    }
    if (!g_compiler) {
        g_ErrorRaised = false;
        CompileError(this, 0, "The run-time compiler is not available yet.");
        return false;
    }
    // On failure m_compiled stays false, so the same object may be compiled again.
    if (!g_compiler(this)) return false;
    m_compiled = true;
    if (g_CommandLine.bytecodeMachine && !m_pSourceCopy && m_source) {
        m_pSourceCopy = QV_STRDUP(m_source);
        m_ownsSourceCopy = true;
    }
    return true;
}

CCode* Code_ListHead() { return g_codeList; }
int Code_ListCount() { return g_codeListCount; }

// "No code" is -1 when the image holds compiled code and 0 when it holds source. Either still
// takes a position: if the third call gets no code, it stores null and returns 2. Source code is
// only wrapped here, not compiled.
int Code_Add(int index, bool expression) {
    if (g_codes.capacity() == 0 && Code_EntryCount() > 0) g_codes.reserve(Code_EntryCount());
    CCode* code = nullptr;
    if (g_CompiledCode) {
        if (index != -1) code = CCode::FromIndex(index, expression);
    } else if (index != 0) {
        code = CCode::FromSource(Image_String(static_cast<uint32_t>(index)), expression);
    }
    g_codes.push_back(code);
    return static_cast<int>(g_codes.size()) - 1;
}

// Null means either an index out of range or a position without code.
CCode* Code_GetByIndex(int i) {
    if (i < 0 || i >= static_cast<int>(g_codes.size())) return nullptr;
    return g_codes[i];
}

int Code_Count() { return static_cast<int>(g_codes.size()); }

// Deleting a code made from an entry also unlinks it from the code list, so that list must still
// be intact here. Null positions are harmless to delete.
void Code_FreeAll() {
    for (CCode* code : g_codes) delete code;
    g_codes.clear();
    g_codes.shrink_to_fit();
}

void Code_SetCompiler(CodeCompilerFn compiler) { g_compiler = compiler; }
void Code_SetRunner(CodeRunnerFn runner) { g_runner = runner; }
void Code_SetDebugInfoLookup(DebugInfoLookupFn lookup) { g_debugInfoLookup = lookup; }
DebugInfoLookupFn Code_DebugInfoLookup() { return g_debugInfoLookup; }

// Without a runner the result is left untouched and only the error text is set.
bool ExecuteCodeErrorResult(CCode* code, CInstance* self, CInstance* other, VMValue* result) {
    if (!g_runner) {
        Code_SetErrorText("Running code is not available yet.");
        return false;
    }
    return g_runner(code, self, other, result);
}

// Turns a run-time slot number into a reader whose slot is fixed at compile time; null outside the
// range.
ArgumentReaderFn Argument_Reader(int n) {
    static constexpr ArgumentReaderFn kReaders[kArgumentSlotCount] = {
        Argument_Read<0>,  Argument_Read<1>,  Argument_Read<2>,  Argument_Read<3>,
        Argument_Read<4>,  Argument_Read<5>,  Argument_Read<6>,  Argument_Read<7>,
        Argument_Read<8>,  Argument_Read<9>,  Argument_Read<10>, Argument_Read<11>,
        Argument_Read<12>, Argument_Read<13>, Argument_Read<14>, Argument_Read<15>};
    return n >= 0 && n < kArgumentSlotCount ? kReaders[n] : nullptr;
}

void Code_FreeArgumentSlots() {
    for (VMValue& slot : g_rootArguments) FreeValue(&slot);
    g_ArgumentsInUse = kArgumentSlotCount; // undefined is not clear
}

// --- scripts -------------------------------------------------------------------------------------

CScript::~CScript() {
    // The code goes first because a code built from source borrows m_pSource.
    delete m_pCode;
    MemoryManager::Free(m_pSource);
}

// Reads two words, so the caller must have checked that 8 bytes are there. The first locates the
// name; the second is a code entry index or the location of the source text, depending on
// g_CompiledCode. Loading again drops the earlier code and source.
bool CScript::LoadFromChunk(const uint8_t* entry) {
    m_pName = Image_String(ReadU32(entry));
    delete m_pCode;
    m_pCode = nullptr;
    MemoryManager::Free(m_pSource);
    m_pSource = nullptr;
    uint32_t second = ReadU32(entry + 4);
    if (g_CompiledCode) {
        m_codeIndex = static_cast<int>(second);
    } else {
        m_pSource = TrackedCopy(Image_String(second));
    }
    return true;
}

// In compiled mode this reports success even for an index without an entry, because FromIndex does
// not fail.
bool CScript::Compile() {
    delete m_pCode;
    if (g_CompiledCode) {
        m_pCode = CCode::FromIndex(m_codeIndex, false);
        return true;
    }
    m_pCode = CCode::FromSource(m_pSource, false);
    char name[1024];
    std::snprintf(name, sizeof name, kCodeNameScript, m_pName ? m_pName : "");
    return m_pCode->Compile(name);
}

// The caller gets a tracked copy of its own to free, empty when no text is known.
char* CScript::GetSource() const {
    const char* text = m_pSource ? m_pSource : "";
    if (g_CompiledCode && m_pCode && m_pCode->m_source) text = m_pCode->m_source;
    return QV_STRDUP(text);
}

bool Script_Load(const uint8_t* payload, uint32_t length) {
    g_nameIndex.Invalidate();
    Script_Clear();
    Function_SetScriptLookup(Script_Find);
    // Too short to hold even the count: an empty table, not an error.
    if (length < 4) return true;
    uint32_t count = ReadU32(payload);
    // Dividing avoids the overflow that count * 4 could have. A 12-byte payload has room for (12 -
    // 4) / 4 = 2 offsets.
    if (count > (length - 4) / 4) {
        ShowError("Error on load\nScript table runs past its chunk\n", true);
        return false;
    }
    // Sized in full before data() is taken, since a later reallocation would leave g_ScriptTable
    // dangling. The nulls keep the table valid if loading stops halfway.
    g_scripts.scripts.assign(count, nullptr);
    g_scripts.names.assign(count, nullptr);
    g_ScriptTable = g_scripts.scripts.data();
    g_ScriptTableSize = static_cast<int>(count);
    Prepared_ForgetAll(); // call sites keep the callees they found
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset = ReadU32(payload + 4 + 4 * i);
        // A zero offset leaves a gap, so later scripts keep their indices.
        if (offset == 0) continue;
        // Widened to 64 bits: 0xFFFFFFFC + 8 would wrap to 4 in 32 bits and pass the test.
        if (static_cast<uint64_t>(offset) + 8 > Code_ImageSize()) {
            ShowError("Error on load\nScript entry lies outside the game data\n", true);
            return false;
        }
        CScript* script = new CScript();
        script->LoadFromChunk(Code_ImageBase() + offset);
        g_scripts.scripts[i] = script;
        g_scripts.names[i] = TrackedCopy(script->m_pName);
    }
    return true;
}

// Name index and prepared call sites are both dropped, as they refer to the scripts being deleted.
void Script_Clear() {
    g_nameIndex.Invalidate();
    for (CScript* s : g_scripts.scripts) delete s;
    for (char* n : g_scripts.names) MemoryManager::Free(n);
    g_scripts.scripts.clear();
    g_scripts.names.clear();
    g_ScriptTable = nullptr;
    g_ScriptTableSize = 0;
    Prepared_ForgetAll();
}

void Script_FreeAll() { Script_Clear(); }

// Stops at the first script that fails, leaving those after it without code; empty entries are
// skipped.
bool Script_Prepare() {
    for (size_t i = 0; i < g_scripts.scripts.size(); ++i) {
        CScript* script = g_scripts.scripts[i];
        if (!script || script->Compile()) continue;
        char text[4096];
        std::snprintf(text, sizeof text, "COMPILATION ERROR in Script: %s\n%s",
                      script->m_pName ? script->m_pName : "", Code_ErrorText ? Code_ErrorText : "");
        ShowError(text, true);
        return false;
    }
    return true;
}

int Script_Count() { return static_cast<int>(g_scripts.scripts.size()); }

bool Script_Exists(int index) { return Script_Get(index) != nullptr; }

CScript* Script_Get(int index) { return Script_At(index); }

const char* Script_GetName(int index) {
    if (index < 0 || index >= Script_Count() || !g_scripts.names[index]) return "<undefined>";
    return g_scripts.names[index];
}

// Relies on a name index built over the names vector, which is why Script_Load and Script_Clear
// invalidate it.
int Script_Find(const char* name) {
    return g_nameIndex.Lookup(name, Script_Count(),
                              [](int i) -> const char* { return g_scripts.names[size_t(i)]; });
}

namespace {

// Code_ExecuteWithArguments, inline in Script_Execute: script_execute makes one run per call.
[[gnu::always_inline]] inline bool ExecuteWithArguments(CCode* code, CInstance* self, CInstance* other, int argc,
                                                        VMValue* args, VMValue* result, bool take) {
    // Surplus arguments are dropped and a negative count becomes zero, keeping the loop below
    // inside the block.
    if (argc > kArgumentSlotCount) argc = kArgumentSlotCount;
    if (argc < 0) argc = 0;

    // The run gets cells of its own; the caller's stay as they are.
    VMValue* cells = Argument_TakeCells();
    if (!cells) OutOfMemory_Handler();
    ArgumentState saved = g_Arguments;
    // Taken cells are clear (real 0): only the arguments given are copied, and only the slots the run
    // used are given back.
    for (int i = 0; i < argc; ++i) {
        // An array keeps its copy: its owner is the address of the value that holds it.
        if (take && VMValue_Kind(args[i]) != VALUE_ARRAY) {
            // Moved bit for bit; clearing the source leaves a single owner, so the value is not
            // freed twice.
            cells[i] = args[i];
            args[i] = VMValue{};
        } else {
            CopyValue(&cells[i], &args[i]);
        }
    }
    // Installed only after copying. With two arguments, both counts start at 2.
    g_Arguments = ArgumentState{Argument_AsArray(cells), argc, argc};

    bool ok = ExecuteCodeErrorResult(code, self, other, result);

    // The in-use count is read after the run, which may have raised it. If other cells are
    // installed by then, the count is not about this block, so the whole block is given back.
    Argument_GiveBackCells(cells, g_ArgumentCells == Argument_AsArray(cells) ? g_ArgumentsInUse : kArgumentSlotCount);
    // Restored on failure too, or the caller would go on reading cells already given back.
    g_Arguments = saved;
    return ok;
}

// The failed run's text, named by its script: off the path every successful run takes (its buffer
// would widen that path's frame).
[[gnu::noinline, gnu::cold]] void NameFailedScript(int index) {
    // Composed in a local buffer because the old error text is an input to the new one; longer
    // text is cut at 1023 characters.
    char text[1024];
    std::snprintf(text, sizeof text, "In script %s:\n%s", Script_GetName(index), Code_ErrorText ? Code_ErrorText : "");
    Code_SetErrorText(text);
}

} // namespace

// Unlike Script_Execute, leaves the error text of a failed run without a script name.
bool Code_ExecuteWithArguments(CCode* code, CInstance* self, CInstance* other, int argc, VMValue* args,
                               VMValue* result, bool take) {
    return ExecuteWithArguments(code, self, other, argc, args, result, take);
}

namespace {

[[gnu::always_inline]] inline bool ExecuteScript(int index, CInstance* self, CInstance* other, int argc,
                                                 VMValue* result, VMValue* args, bool take) {
    CScript* script = Script_At(index);
    // An unknown index fails before any argument is taken, and without setting an error text.
    if (!script) return false;
    bool ok = ExecuteWithArguments(script->GetCode(), self, other, argc, args, result, take);
    if (!ok) NameFailedScript(index);
    return ok;
}

} // namespace

bool Script_Execute(int index, CInstance* self, CInstance* other, int argc, VMValue* result, VMValue* args,
                    bool take) {
    return ExecuteScript(index, self, other, argc, result, args, take);
}

// Arguments are moved out and left as empty values, except arrays, which are copied and stay with
// the caller to free.
bool Script_ExecuteTaking(int index, CInstance* self, CInstance* other, int argc, VMValue* result, VMValue* args) {
    return ExecuteScript(index, self, other, argc, result, args, true);
}
