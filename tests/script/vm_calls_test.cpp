// Calls, returns, recursion, the stack limit, message pumping, tracing and bad data in the code.
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/entry.h"
#include "foundation/command_line.h"
#include "foundation/memory.h"
#include "platform/signals.h"
#include "script/locals.h"
#include "script/prepared.h"
#include "test_support.h"
#include "vm_fixture.h"

namespace {

template <int N> bool ArgumentGet(CInstance*, int, VMValue* out) {
    CopyValue(out, &ArgumentSlots[N]);
    return true;
}

void Twice(VMValue& result, CInstance*, CInstance*, int argc, VMValue* args) {
    result.val = argc > 0 ? 2 * Code_GetArgReal(args, 0) : -1;
}

VMBuffer* g_reenterCode = nullptr;

// A built-in that runs code again, as script_execute or an event would.
void Reenter(VMValue&, CInstance* self, CInstance* other, int, VMValue*) {
    RunBytecode("reenter", self, other, g_reenterCode, nullptr, nullptr, nullptr);
}

VMBuffer* g_remakeCode = nullptr;

// Drops every prepared form and makes the one of g_remakeCode anew, as a rebinding mid-run would.
void Remake(VMValue&, CInstance*, CInstance*, int, VMValue*) {
    Prepared_ForgetAll();
    Prepared_For(g_remakeCode);
}

VMBuffer* g_dropCode = nullptr;

// Frees the prepared form of g_dropCode alone and makes another, as a dropped form of one block would.
void DropOne(VMValue&, CInstance*, CInstance*, int, VMValue*) {
    Prepared_Free(g_dropCode->prepared);
    g_dropCode->prepared = nullptr;
    Prepared_For(g_dropCode);
}

// Returns a string and reports an error that stops the code, as a built-in given bad arguments may.
void TextThenStop(VMValue& result, CInstance*, CInstance*, int, VMValue*) {
    result = MakeString("a result the stopped run never takes");
    ++g_CodeStopReports;
}

// Reads the second of the two arguments it declares, as a text.
std::string g_secondSeen;
void SecondAsText(VMValue&, CInstance*, CInstance*, int, VMValue* args) {
    g_secondSeen = ValueToString(args[1]);
}

constexpr uint32_t kSelfRef = kInField | kNoIndex;

class VmCallsTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        Variable_BuiltIn_Clear();
        Variable_BuiltIn_Add("argument0", ArgumentGet<0>, nullptr);
        Variable_BuiltIn_Add("argument1", ArgumentGet<1>, nullptr);
        Variable_BuiltIn_Add("argument2", ArgumentGet<2>, nullptr);
        Variable_BuiltIn_Add("argument3", ArgumentGet<3>, nullptr);
        if (!FindFunction("test_twice", &twice)) {
            RegisterBuiltinFunction("test_twice", Twice, -1);
            FindFunction("test_twice", &twice);
        }
        self = world.Add(100001, 0);
    }
    void TearDown() override {
        g_CommandLine.trace = false;
        Entry_SetMessagePump(nullptr);
        VmTest::TearDown();
    }
    void Arg(BytecodeWriter& w, int n) { w.PushVar("argument" + std::to_string(n), -1, kSelfRef); }
    // Pops the top (of the type) into self's variable id.
    void PopSelf(BytecodeWriter& w, int id, int type) {
        w.Op(eOp_Pop, eVMT_Variable, type, uint16_t(-7));
        w.Word(VarRef(id, kSelfRef));
    }
    // The head of a do-until loop on self's variable n: n = 0, the label "loop", then n pushed.
    void CountingLoop(BytecodeWriter& w, int n) {
        w.PushInt(0);
        PopSelf(w, n, eVMT_Int);
        w.Label("loop");
        w.PushVarId(VarRef(n, kSelfRef), -7);
    }
    // three(a, b, c) = a + c + argument3
    void AddThree() {
        BytecodeWriter three;
        Arg(three, 0);
        Arg(three, 2);
        three.Op(eOp_Add, eVMT_Variable, eVMT_Variable);
        Arg(three, 3);
        three.Op(eOp_Add, eVMT_Variable, eVMT_Variable);
        three.Op(eOp_Ret, eVMT_Variable);
        image.Add("three", three);
    }
    // Pushes an integer as a value (call arguments are values).
    void IntValue(BytecodeWriter& w, int v) {
        w.PushInt(v);
        w.Op(eOp_Conv, eVMT_Int, eVMT_Variable);
    }
    // Calls script `name` with one integer argument from main.
    void Main(const std::string& script, int argument) {
        BytecodeWriter w;
        IntValue(w, argument);
        w.Call(script, 1);
        image.Add("main", w);
    }
    int twice = -1;
    CInstance* self = nullptr;
};

TEST_F(VmCallsTest, RecursiveFibonacci) {
    BytecodeWriter fib;
    Arg(fib, 0);
    fib.PushInt(2);
    fib.Op(eOp_Slt, eVMT_Int, eVMT_Variable);
    fib.Branch(eOp_Bf, "more");
    Arg(fib, 0);
    fib.Op(eOp_Ret, eVMT_Variable);
    fib.Label("more");
    for (int k = 1; k <= 2; ++k) {
        Arg(fib, 0);
        fib.PushInt(k);
        fib.Op(eOp_Sub, eVMT_Int, eVMT_Variable);
        fib.Call("fib", 1);
    }
    fib.Op(eOp_Add, eVMT_Variable, eVMT_Variable);
    fib.Op(eOp_Ret, eVMT_Variable);
    image.Add("fib", fib);
    Main("fib", 20);
    image.Load({"fib"});
    VMValue v = Run("main", self);
    EXPECT_EQ(ValueToString(v), "6765");
    EXPECT_EQ(VM_LocalsDepth(), 0);
}

TEST_F(VmCallsTest, DeepRecursionAndFallingOffTheEnd) {
    // down(n) = n <= 0 ? 0 : down(n - 1) + 1; the base case falls off the end of the code (real 0).
    BytecodeWriter down;
    Arg(down, 0);
    down.PushInt(0);
    down.Op(eOp_Sle, eVMT_Int, eVMT_Variable);
    down.Branch(eOp_Bt, "end");
    Arg(down, 0);
    down.PushInt(1);
    down.Op(eOp_Sub, eVMT_Int, eVMT_Variable);
    down.Call("down", 1);
    down.PushInt(1);
    down.Op(eOp_Add, eVMT_Int, eVMT_Variable);
    down.Op(eOp_Ret, eVMT_Variable);
    down.Label("end");
    image.Add("down", down);
    Main("down", 3000);
    image.Load({"down"});
    VMValue v = Run("main", self);
    EXPECT_EQ(ValueToString(v), "3000");
}

TEST_F(VmCallsTest, UnboundedRecursionReportsStackOverflow) {
    BytecodeWriter forever;
    forever.Call("forever", 0);
    forever.Op(eOp_Ret, eVMT_Variable);
    image.Add("forever", forever);
    BytecodeWriter w;
    w.Call("forever", 0);
    image.Add("main", w);
    image.Load({"forever"});
    EXPECT_EXIT(
        Run("main", self), [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
        "Stack overflow\\.\\.\\.: forever(.|\n)*FATAL ERROR(.|\n)*Stack overflow");
}

TEST_F(VmCallsTest, RunsNestedWithoutEndReportStackOverflow) {
    int id = -1;
    if (!FindFunction("test_reenter", &id)) RegisterBuiltinFunction("test_reenter", Reenter, 0);
    BytecodeWriter w;
    w.Call("test_reenter", 0);
    image.Add("reenter", w);
    image.Load();
    g_reenterCode = image.Code("reenter");
    EXPECT_EXIT(
        Run("reenter"), [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
        "Stack overflow\\.\\.\\.: reenter(.|\n)*FATAL ERROR");
}

TEST_F(VmCallsTest, ArgumentSlotsAndTrace) {
    // three(1, 2, 3) with argument3 0, then the caller's slots are back
    AddThree();
    BytecodeWriter w;
    for (int a : {3, 2, 1}) IntValue(w, a); // pushed last to first
    w.Call("three", 3);
    w.Call("test_twice", 1);
    w.Call("test_twice", 0);
    w.Op(eOp_Add, eVMT_Variable, eVMT_Variable);
    image.Add("main", w);
    image.Load({"three"});

    ArgumentSlots[0] = MakeString("caller");
    ArgumentSlots[3] = MakeReal(9);
    g_ArgumentCount = 1;
    g_CommandLine.trace = true;
    VMValue v{};
    std::string out = CaptureStdout([&] { v = Run("main", self); });
    EXPECT_EQ(ValueToString(v), "7"); // twice(4) + twice() = 8 - 1
    EXPECT_EQ(out, "script = main\nscript call = three\nfunc call = test_twice\nfunc call = test_twice\n");
    EXPECT_EQ(ValueToString(ArgumentSlots[0]), "caller");
    EXPECT_EQ(ValueToString(ArgumentSlots[3]), "9");
    EXPECT_EQ(g_ArgumentCount, 1);
}

// A callee drops the form its caller runs and makes another: the return must take up the new form
// (the old one is freed; the sanitizer build catches a look at it).
TEST_F(VmCallsTest, ReturnsIntoACallerWhoseFormWasMadeAnew) {
    int remake = -1;
    if (!FindFunction("test_remake", &remake)) RegisterBuiltinFunction("test_remake", Remake, 0);
    BytecodeWriter inner; // inner(a) = test_remake(), a + 1
    inner.Call("test_remake", 0);
    inner.Op(eOp_Popz, eVMT_Variable);
    Arg(inner, 0);
    inner.PushInt(1);
    inner.Op(eOp_Add, eVMT_Int, eVMT_Variable);
    inner.Op(eOp_Ret, eVMT_Variable);
    image.Add("inner", inner);
    BytecodeWriter w; // inner(5) * 2 + inner(10)
    IntValue(w, 5);
    w.Call("inner", 1);
    w.PushInt(2);
    w.Op(eOp_Mul, eVMT_Int, eVMT_Variable);
    IntValue(w, 10);
    w.Call("inner", 1);
    w.Op(eOp_Add, eVMT_Variable, eVMT_Variable);
    image.Add("main", w);
    image.Load({"inner"});

    g_remakeCode = image.Code("main");
    PreparedCode* first = Prepared_For(g_remakeCode);
    ASSERT_NE(first, nullptr);
    VMValue v{};
    RunBytecode("main", self, nullptr, g_remakeCode, &v, nullptr, nullptr);
    EXPECT_EQ(ValueToString(v), "23");
    EXPECT_NE(g_remakeCode->prepared, nullptr);
    g_remakeCode = nullptr;
}

// One call site calls a script whose form is dropped and made anew between its calls, the caller's
// form staying: each call runs the callee's form of its time (the old one is freed; the sanitizer
// build catches a look at it).
TEST_F(VmCallsTest, ACallSiteTakesUpItsCalleesNewForm) {
    int drop = -1;
    if (!FindFunction("test_drop_one", &drop)) RegisterBuiltinFunction("test_drop_one", DropOne, 0);
    BytecodeWriter inner; // inner(a) = a + 1
    Arg(inner, 0);
    inner.PushInt(1);
    inner.Op(eOp_Add, eVMT_Int, eVMT_Variable);
    inner.Op(eOp_Ret, eVMT_Variable);
    image.Add("inner", inner);
    // n = 0; do { n = inner(n); test_drop_one(); } until n >= 3; n
    int n = kUserVariableIdBase + 7;
    BytecodeWriter w;
    CountingLoop(w, n);
    w.Call("inner", 1);
    PopSelf(w, n, eVMT_Variable);
    w.Call("test_drop_one", 0);
    w.Op(eOp_Popz, eVMT_Variable);
    w.PushVarId(VarRef(n, kSelfRef), -7);
    w.PushInt(3);
    w.Op(eOp_Slt, eVMT_Int, eVMT_Variable);
    w.Branch(eOp_Bt, "loop");
    w.PushVarId(VarRef(n, kSelfRef), -7);
    image.Add("main", w);
    image.Load({"inner"});

    CScript* script = Script_Get(Script_Find("inner"));
    ASSERT_TRUE(script && script->GetCode() && script->GetCode()->m_pVM);
    g_dropCode = script->GetCode()->m_pVM;
    ASSERT_NE(Prepared_For(g_dropCode), nullptr);
    VMBuffer* main = image.Code("main");
    PreparedCode* caller = Prepared_For(main);
    VMValue v{};
    RunBytecode("main", self, nullptr, main, &v, nullptr, nullptr);
    EXPECT_EQ(ValueToString(v), "3");
    EXPECT_EQ(main->prepared, caller); // the caller's form, and its call site, stayed
    g_dropCode = nullptr;
}

// A built-in call drops the form the running code is in and makes another: the code goes on in the
// new form (the old one is freed; the sanitizer build catches a look at it).
TEST_F(VmCallsTest, CodeGoesOnAfterABuiltInThatMadeItsFormAnew) {
    int remake = -1;
    if (!FindFunction("test_remake", &remake)) RegisterBuiltinFunction("test_remake", Remake, 0);
    BytecodeWriter w; // test_remake(), test_remake(), 5 * 2 + 3
    for (int k = 0; k < 2; ++k) {
        w.Call("test_remake", 0);
        w.Op(eOp_Popz, eVMT_Variable);
    }
    IntValue(w, 5);
    w.PushInt(2);
    w.Op(eOp_Mul, eVMT_Int, eVMT_Variable);
    w.PushInt(3);
    w.Op(eOp_Add, eVMT_Int, eVMT_Variable);
    image.Add("main", w);
    image.Load({});

    g_remakeCode = image.Code("main");
    VMValue v{};
    RunBytecode("main", self, nullptr, g_remakeCode, &v, nullptr, nullptr);
    EXPECT_EQ(ValueToString(v), "13");
    g_remakeCode = nullptr;
}

// Code outside scripts leaves every slot undefined: a script called from there sees its arguments
// and clear slots past them, and the caller gets its undefined slots back.
TEST_F(VmCallsTest, CallsFromCodeOutsideScriptsKeepItsUndefinedSlots) {
    AddThree();
    BytecodeWriter w;
    for (int a : {3, 2, 1}) IntValue(w, a);
    w.Call("three", 3);
    image.Add("main", w);
    image.Load({"three"});

    Code_FreeArgumentSlots();
    g_ArgumentCount = 0;
    std::vector<VMValue> before(ArgumentSlots, ArgumentSlots + kArgumentSlotCount);
    int inUse = g_ArgumentsInUse;
    VMValue v = Run("main", self);
    EXPECT_EQ(ValueToString(v), "4"); // 1 + 3 + argument3 read as 0
    EXPECT_EQ(g_ArgumentsInUse, inUse);
    for (int i = 0; i < kArgumentSlotCount; ++i)
        EXPECT_EQ(std::memcmp(&ArgumentSlots[i], &before[static_cast<size_t>(i)], sizeof(VMValue)), 0) << i;
}

TEST_F(VmCallsTest, WatchEvaluationErrorStopsTheRunAndUnwindsFrames) {
    // inner() divides by zero two script calls deep; during watch evaluation the run just stops
    BytecodeWriter inner, middle;
    inner.PushInt(1);
    inner.PushInt(0);
    inner.Op(eOp_Div, eVMT_Int, eVMT_Int);
    inner.Op(eOp_Exit);
    middle.Call("inner", 0);
    middle.Op(eOp_Ret, eVMT_Variable);
    image.Add("inner", inner);
    image.Add("middle", middle);
    Main("middle", 4);
    image.Load({"inner", "middle"});
    ArgumentSlots[0] = MakeReal(42);
    g_ArgumentCount = 1;
    g_WatchEvaluation = true;
    VMValue v = Run("main", self);
    EXPECT_TRUE(g_ErrorRaised);
    EXPECT_EQ(VMValue_Kind(v), VALUE_UNDEFINED); // no result from a stopped run
    EXPECT_EQ(VM_LocalsDepth(), 0);
    EXPECT_EQ(ValueToString(ArgumentSlots[0]), "42");
    EXPECT_EQ(g_ArgumentCount, 1);
    EXPECT_EQ(g_CurrentContext, nullptr);
}

int g_pumps = 0;

TEST_F(VmCallsTest, PumpsMessagesEvery4096Branches) {
    // n = 0; do n += 1 until n >= 4096 (one branch per pass)
    int n = kUserVariableIdBase + 7;
    BytecodeWriter w;
    CountingLoop(w, n);
    w.PushInt(1);
    w.Op(eOp_Add, eVMT_Int, eVMT_Variable);
    w.Op(eOp_Dup, eVMT_Variable);
    PopSelf(w, n, eVMT_Variable);
    w.PushInt(4096);
    w.Op(eOp_Slt, eVMT_Int, eVMT_Variable);
    w.Branch(eOp_Bt, "loop");
    image.Add("main", w);
    image.Load();
    g_pumps = 0;
    g_VMBranchCount = 0;
    Entry_SetMessagePump([] { ++g_pumps; });
    VMValue v = Run("main");
    EXPECT_EQ(g_pumps, 1);
    Run("main");
    EXPECT_EQ(g_pumps, 2);
    FreeValue(&v);
}

TEST_F(VmCallsTest, AQuitAtABranchGivesBackTheValuesItsFramesHold) {
    // A string value sits on the stack of the code that loops, or of its caller, when a quit stops the
    // run at a branch; either way the string is freed.
    BytecodeWriter inner, outer, spin;
    uint32_t text = image.String("a string the run never gets to pop");
    for (BytecodeWriter* w : {&inner, &outer}) {
        w->PushString(text);
        w->Op(eOp_Conv, eVMT_String, eVMT_Variable);
    }
    inner.Label("loop");
    inner.PushInt(1);
    inner.Branch(eOp_Bt, "loop");
    outer.Call("spin", 0);
    outer.Op(eOp_Popz, eVMT_Variable);
    outer.Op(eOp_Popz, eVMT_Variable);
    spin.Label("loop");
    spin.Branch(eOp_B, "loop");
    image.Add("spin", spin);
    image.Add("inner", inner);
    image.Add("outer", outer);
    image.Load({"spin"});
    for (bool prepared : {false, true}) {
        g_VMPreparedCode = prepared;
        for (const char* code : {"inner", "outer"}) {
            int64_t blocks = MemoryManager::BlockCount();
            // A quit while the frame loop runs: its code stops at the next branch.
            const RunPhase phase = Signals_Phase();
            Signals_SetPhase(RunPhase::Playing);
            g_QuitSignal = SIGTERM;
            VMValue v = Run(code, self);
            g_QuitSignal = 0;
            Signals_SetPhase(phase);
            EXPECT_EQ(VMValue_Kind(v), VALUE_UNDEFINED) << code;
            EXPECT_EQ(MemoryManager::BlockCount(), blocks) << code << (prepared ? " prepared" : "");
            EXPECT_EQ(VM_LocalsDepth(), 0);
        }
    }
    g_VMPreparedCode = true;
}

TEST_F(VmCallsTest, AReportThatStopsTheCodeGivesBackTheBuiltInsResult) {
    int id = -1;
    if (!FindFunction("test_text_then_stop", &id)) {
        RegisterBuiltinFunction("test_text_then_stop", TextThenStop, -1);
        FindFunction("test_text_then_stop", &id);
    }
    BytecodeWriter w;
    w.Call("test_text_then_stop", 0);
    w.Op(eOp_Popz, eVMT_Variable);
    image.Add("main", w);
    image.Load();
    for (bool prepared : {false, true}) {
        g_VMPreparedCode = prepared;
        int64_t blocks = MemoryManager::BlockCount();
        VMValue v = Run("main", self);
        EXPECT_EQ(VMValue_Kind(v), VALUE_UNDEFINED);
        EXPECT_EQ(MemoryManager::BlockCount(), blocks) << (prepared ? "prepared" : "reference");
    }
    g_VMPreparedCode = true;
}

TEST_F(VmCallsTest, ArgumentsPastTheOnesPushedReadAsZero) {
    // Bytecode is not held to the declared count: a call that pushes one argument of two finds real 0
    // in the second slot, not the string the call before it left there (freed by then).
    int id = -1;
    if (!FindFunction("test_second_as_text", &id))
        RegisterBuiltinFunction("test_second_as_text", SecondAsText, 2);
    BytecodeWriter w;
    for (const char* text : {"first", "left behind"}) {
        w.PushString(image.String(text));
        w.Op(eOp_Conv, eVMT_String, eVMT_Variable);
    }
    w.Call("test_second_as_text", 2);
    w.Op(eOp_Popz, eVMT_Variable);
    IntValue(w, 5);
    w.Call("test_second_as_text", 1);
    w.Op(eOp_Popz, eVMT_Variable);
    image.Add("main", w);
    image.Load();
    for (bool prepared : {false, true}) {
        g_VMPreparedCode = prepared;
        g_secondSeen.clear();
        Run("main", self);
        EXPECT_EQ(g_secondSeen, "0") << (prepared ? "prepared" : "reference");
    }
    g_VMPreparedCode = true;
}

TEST_F(VmCallsTest, AWatchsRefusedCallGivesBackTheValuesUnderIt) {
    BytecodeWriter w;
    w.PushString(image.String("a string under a call of nothing"));
    w.Op(eOp_Conv, eVMT_String, eVMT_Variable);
    w.CallId(99999, 0);
    w.Op(eOp_Popz, eVMT_Variable);
    w.Op(eOp_Popz, eVMT_Variable);
    image.Add("main", w);
    image.Load();
    g_WatchEvaluation = true;
    for (bool prepared : {false, true}) {
        g_VMPreparedCode = prepared;
        int64_t blocks = MemoryManager::BlockCount();
        Run("main", self);
        EXPECT_TRUE(g_ErrorRaised);
        EXPECT_EQ(MemoryManager::BlockCount(), blocks) << (prepared ? "prepared" : "reference");
    }
    g_WatchEvaluation = false;
    g_VMPreparedCode = true;
}

TEST_F(VmCallsTest, BadCodeStopsWithAnErrorReport) {
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"branch", "branch target 400 outside the code"},
        {"string", "String index 99 out of range"},
        {"script", "call to non-existent script"},
        {"builtin", "function 99999 does not exist"},
        {"extension", "extension functions are not available yet"},
        {"truncated", "operand at 4 lies outside the code"},
        // two pops after a call, one value there
        {"underflow", "value stack underflow"},
        {"underflow2", "value stack underflow"},
    };
    BytecodeWriter branch, string, script, builtin, extension, truncated, underflow, underflow2, one;
    branch.Word(EncodeBranch(eOp_B, 100));
    string.PushString(99);
    script.CallId(kScriptIdBase + 40, 0);
    builtin.CallId(99999, 0);
    extension.CallId(kExtensionIdBase, 0);
    truncated.Op(eOp_Push, eVMT_Double);
    underflow.Call("one", 0);
    underflow2.Call("test_twice", 0);
    for (BytecodeWriter* w : {&underflow, &underflow2})
        for (int k = 0; k < 2; ++k) w->Op(eOp_Popz, eVMT_Variable);
    IntValue(one, 1);
    one.Op(eOp_Ret, eVMT_Variable);
    BytecodeWriter* writers[] = {&branch, &string, &script, &builtin, &extension, &truncated, &underflow, &underflow2};
    for (int k = 0; k < 8; ++k) image.Add(cases[k].name, *writers[k]);
    image.Add("one", one);
    image.Load({"one"});
    for (const Case& c : cases)
        EXPECT_EXIT(Run(c.name), testing::ExitedWithCode(kFatalErrorExitCode), c.text) << c.name;
    // an error outside running code ends the process with a failure code too
    EXPECT_EXIT(VM_Error("no context %d", 7), testing::ExitedWithCode(kFatalErrorExitCode), "no context 7");
}

// A debugger's watch runs with the locals of the code paused under it: it reads and writes them by
// id though its own block lays them out apart, and they stay open after it.
TEST_F(VmTest, CodeRunWithAPausedFramesLocalsReadsWritesAndKeepsThem) {
    std::vector<uint8_t> paused, watch;
    auto put = [](std::vector<uint8_t>& code, uint32_t word) {
        for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(word >> (8 * i)));
    };
    auto access = [&](std::vector<uint8_t>& code, uint8_t op, int id) {
        put(code, EncodeInstruction(op, eVMT_Variable, eVMT_Variable, static_cast<uint16_t>(int16_t(-7))));
        put(code, VarRef(id, kInField | kNoIndex));
    };
    access(paused, eOp_Pop, 100001);
    access(paused, eOp_Pop, 100002);
    access(watch, eOp_Push, 100002); // its slot 0 is the paused code's slot 1
    access(watch, eOp_Pop, 100001);
    access(watch, eOp_Push, 100001);
    put(watch, EncodeInstruction(eOp_Ret, eVMT_Variable));

    std::unique_ptr<LocalLayout> layout(Locals_MakeLayout(paused.data(), static_cast<int>(paused.size())));
    LocalFrame frame;
    ASSERT_TRUE(frame.Open(layout.get()));
    LocalFrame* locals = &frame;
    VMValue v = MakeReal(41);
    locals->Set(100002, kNoArrayIndex, &v);
    VMBuffer watchCode(watch.data(), static_cast<int>(watch.size()));
    VMValue result{};
    RunBytecodeWithLocals("watch", nullptr, nullptr, &watchCode, &result, locals);
    EXPECT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.val, 41);
    VMValue out{};
    ASSERT_TRUE(locals->Get(100001, kNoArrayIndex, &out)); // written into the paused frame, still open
    EXPECT_EQ(out.val, 41);
    FreeValue(&out);
    FreeValue(&result);
    locals->Close();
    watchCode.data = nullptr; // the bytes belong to the vector
}

} // namespace
