// Breakpoints patched into the game image, the stop at a break, and the debugger's call-stack reply.
#include "foundation/timing.h"
#include "script/line_info.h"
#include "script/verifier.h"
#include "vm_fixture.h"

namespace {

int g_paused = 0;
ByteReplyWriter* g_reply = nullptr;

void WriteStack(VMValue&, CInstance*, CInstance*, int, VMValue*) {
    Debug_WriteCallStack(g_reply, g_CurrentContext, true);
}

class VmBreakpointsTest : public VmTest {
protected:
    void TearDown() override {
        VM_DisarmBreakpoints();
        VM_ClearBreakpoints();
        g_VMDebugger = VMDebuggerHooks{};
        g_VMStepMode = -1;
        g_VMBreakPending = false;
        VmTest::TearDown();
    }
    uint8_t* At(const std::string& code, int offset) { return image.Code(code)->data + offset; }
    static std::vector<uint8_t> Bytes(const uint8_t* p, int n) { return std::vector<uint8_t>(p, p + n); }
};

TEST_F(VmBreakpointsTest, AddArmDisarmAndRefusals) {
    BytecodeWriter many;
    for (int k = 0; k < 300; ++k) many.PushShort(static_cast<int16_t>(k));
    BytecodeWriter operand;
    operand.PushDouble(2.5);
    BytecodeWriter watchForm; // a break (code 1: does nothing) with the watch strings' operand type
    watchForm.Op(eOp_Break, eVMT_DebugString, 0, 1);
    watchForm.PushShort(7);
    watchForm.PushShort(8);
    image.Add("many", many);
    image.Add("operand", operand);
    image.Add("watchForm", watchForm);
    image.Load();

    uint8_t* first = At("many", 0);
    std::vector<uint8_t> original = Bytes(first, 4);
    EXPECT_EQ(VM_AddBreakpoint(first), 0);
    EXPECT_EQ(VM_AddBreakpoint(first), 0);                               // the same address keeps its slot
    EXPECT_EQ(VM_AddBreakpoint(At("operand", 4)), kBreakpointRefused);   // inside an operand
    EXPECT_EQ(VM_AddBreakpoint(At("operand", 12)), kBreakpointRefused);  // past the end
    EXPECT_EQ(VM_AddBreakpoint(At("watchForm", 4)), kBreakpointRefused); // inside a 4-byte operand
    EXPECT_EQ(VM_AddBreakpoint(At("watchForm", 8)), 1);
    EXPECT_EQ(VM_RemoveBreakpoint(At("watchForm", 8)), 1);
    EXPECT_EQ(VM_AddBreakpoint(image.image.data()), kBreakpointRefused); // not code at all
    VM_ArmBreakpoints();
    EXPECT_EQ(Bytes(first, 4), (std::vector<uint8_t>{0x00, 0x00, 0xFF, 0xFF}));
    VM_DisarmBreakpoints();
    EXPECT_EQ(Bytes(first, 4), original);

    for (int k = 1; k < kBreakpointSlots; ++k) ASSERT_EQ(VM_AddBreakpoint(At("many", 4 * k)), k);
    EXPECT_EQ(VM_AddBreakpoint(At("many", 4 * 255)), kBreakpointRefused); // the 256th
    EXPECT_EQ(VM_RemoveBreakpoint(At("many", 8)), 2);
    EXPECT_EQ(VM_RemoveBreakpoint(At("many", 8)), kBreakpointRefused);
    EXPECT_EQ(VM_AddBreakpoint(At("many", 4 * 255)), 2);
}

TEST_F(VmBreakpointsTest, BreakStopsThenRunsTheWholeInstruction) {
    BytecodeWriter w;
    w.PushDouble(2.5);
    w.Op(eOp_Conv, eVMT_Double, eVMT_Variable);
    image.Add("main", w);
    image.Load();
    uint8_t* push = At("main", 0);
    std::vector<uint8_t> original = Bytes(push, 12);
    ASSERT_EQ(VM_AddBreakpoint(push), 0);
    VM_ArmBreakpoints();

    g_paused = 0;
    g_VMDebugger.isConnected = [] { return true; };
    g_VMDebugger.pausedLoop = [](VMContext* ctx) {
        ++g_paused;
        EXPECT_EQ(ctx->pc, 0); // stopped on the instruction itself, its real word back in place
        EXPECT_EQ(ReadU32(ctx->codeBytes), EncodeInstruction(eOp_Push, eVMT_Double));
    };
    VMValue v = Run("main");
    EXPECT_EQ(g_paused, 1);
    EXPECT_EQ(ValueToString(v), "2.50");
    EXPECT_EQ(ReadU32(push), kBreakpointWord); // armed again after the instruction ran
    VM_DisarmBreakpoints();
    EXPECT_EQ(Bytes(push, 12), original);
}

// A break word of the code itself may name any operand type: the stop must come back to the break,
// not into its operand, and the run must go on where the verifier's walk goes on (the operand's words
// here would end the run, and the verifier never looked at them as instructions).
TEST_F(VmBreakpointsTest, ABreakInTheCodeWithAnOperandIsSteppedOverWhole) {
    const int operandBytes[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint32_t exitWord = EncodeInstruction(eOp_Exit);
    for (int t = 0; t < 16; ++t) {
        BytecodeWriter w;
        w.Word(EncodeInstruction(eOp_Break, t));
        for (int k = 0; k < operandBytes[t]; k += 4) w.Word(exitWord);
        w.PushDouble(2.5);
        w.Op(eOp_Conv, eVMT_Double, eVMT_Variable);
        image.Add("type" + std::to_string(t), w);
    }
    image.Load();

    for (int t = 0; t < 16; ++t) {
        SCOPED_TRACE(testing::Message() << "operand type " << t);
        const VMBuffer* code = image.Code("type" + std::to_string(t));
        std::vector<uint8_t> widths;
        ASSERT_TRUE(Bytecode_Verify(code->data, code->size).ok);
        EXPECT_TRUE(Bytecode_StackAt(code->data, code->size, 4 + operandBytes[t], &widths));
        EXPECT_EQ(InstructionLength(ReadU32(code->data)), 4 + operandBytes[t]);
        for (bool connected : {false, true}) {
            g_paused = 0;
            g_VMDebugger = VMDebuggerHooks{};
            if (connected) {
                g_VMDebugger.isConnected = [] { return true; };
                g_VMDebugger.pausedLoop = [](VMContext* ctx) {
                    ++g_paused;
                    EXPECT_EQ(ctx->pc, 0);
                };
            }
            VMValue v = Run("type" + std::to_string(t));
            EXPECT_EQ(g_paused, connected ? 1 : 0);
            EXPECT_EQ(ValueToString(v), "2.50") << connected;
            FreeValue(&v);
        }
    }
}

TEST_F(VmBreakpointsTest, DebuggerServicedEvery20000InstructionsWhenDue) {
    BytecodeWriter w;
    for (int k = 0; k < 10001; ++k) {
        w.PushShort(1);
        w.Op(eOp_Popz, eVMT_Int);
    }
    image.Add("long", w);
    image.Load();
    static int updates;
    static uint64_t sinceLast;
    updates = 0;
    g_VMInstructionCount = 0;
    g_VMDebugger.isConnected = [] { return true; };
    g_VMDebugger.lastUpdateTime = [] { return Timing_Time() - sinceLast; };
    g_VMDebugger.update = [] { ++updates; };
    sinceLast = 600000; // due
    Run("long");
    EXPECT_EQ(updates, 1);
    sinceLast = 1000; // updated a moment ago
    Run("long");
    EXPECT_EQ(updates, 1);
}

TEST_F(VmBreakpointsTest, StepStopsOnTheNextLine) {
    BytecodeWriter w;
    w.PushShort(1); // line 1
    w.PushShort(2);
    w.Op(eOp_Add, eVMT_Int, eVMT_Int); // line 2
    w.Op(eOp_Conv, eVMT_Int, eVMT_Variable);
    image.Add("stepper", w);
    image.Load();
    static const char source[] = "a\r\nb\r\n";
    // entries {offset 0, position 0} and {offset 8, position 3}, after a count of 4 words
    uint32_t words[] = {4, 0, 0, 8, 3};
    VMBuffer* debug = DebugInfo_MakeBlock(reinterpret_cast<uint8_t*>(words), sizeof words);
    static int stoppedAt;
    stoppedAt = -1;
    g_VMDebugger.isConnected = [] { return true; };
    g_VMDebugger.lastUpdateTime = [] { return Timing_Time(); };
    g_VMDebugger.pausedLoop = [](VMContext* ctx) { stoppedAt = ctx->pc; };
    g_VMStepMode = 0;
    g_VMPausedSource = source;
    g_VMPausedLine = 1;
    g_VMStepDepth = 0;
    VMValue v{};
    RunBytecode("stepper", nullptr, nullptr, image.Code("stepper"), &v, debug, source);
    EXPECT_EQ(stoppedAt, 8);
    EXPECT_EQ(g_VMStepMode, -1);
    EXPECT_EQ(ValueToString(v), "3");

    // A step asked for in a run that ended before it stopped does not stop the next run.
    g_VMStepMode = 0;
    g_VMPausedSource = source;
    g_VMPausedLine = 1;
    VM_Init();
    stoppedAt = -1;
    RunBytecode("stepper", nullptr, nullptr, image.Code("stepper"), &v, debug, source);
    EXPECT_EQ(stoppedAt, -1);
    delete debug;
}

TEST_F(VmBreakpointsTest, CallStackReply) {
    ByteReplyWriter off;
    Debug_WriteCallStack(&off, nullptr, false);
    EXPECT_EQ(off.bytes, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));

    int id = -1;
    if (!FindFunction("test_write_stack", &id)) RegisterBuiltinFunction("test_write_stack", WriteStack, 0);
    BytecodeWriter inner;
    inner.Call("test_write_stack", 0);
    image.Add("inner", inner);
    BytecodeWriter w;
    w.PushInt(5);
    w.Op(eOp_Conv, eVMT_Int, eVMT_Variable);
    w.Call("inner", 1);
    image.Add("main", w);
    image.Load({"inner"});
    CInstance* self = world.Add(100009, 0);
    ByteReplyWriter reply;
    g_reply = &reply;
    g_ArgumentCount = 0;
    g_DebugCodeRef = [](VMBuffer* code) -> uint64_t { return code && code->data ? 0x700000000ull : 1; };
    Run("main", self);
    g_DebugCodeRef = nullptr;
    // argument count 1 (no value writer installed), then one frame: main's code by the debugger's
    // reference for it, pc after the call,
    // self and other ids, main's argument count 0, and main's empty locals
    const std::vector<uint8_t>& b = reply.bytes;
    ASSERT_EQ(b.size(), 4u + 4 + 8 + 4 + 4 + 4 + 4 + 4);
    EXPECT_EQ(ReadU32(b.data()), 1u);
    EXPECT_EQ(ReadU32(b.data() + 4), 1u);
    EXPECT_EQ(static_cast<uint64_t>(ReadI64(b.data() + 8)), 0x700000000ull);
    EXPECT_EQ(ReadU32(b.data() + 16), 20u);
    EXPECT_EQ(ReadU32(b.data() + 20), 100009u);
    EXPECT_EQ(ReadI32(b.data() + 24), -4); // no other instance
    EXPECT_EQ(ReadU32(b.data() + 28), 0u);
    EXPECT_EQ(ReadU32(b.data() + 32), 0u);
}

} // namespace
