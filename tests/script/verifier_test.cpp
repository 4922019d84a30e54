// The bytecode verifier: what the compiler writes passes (the shapes of every statement, with the
// largest stack it reaches), broken bodies are refused at the offset where the proof fails, and a
// game carrying one does not start.
#include <gmock/gmock.h>

#include <algorithm>
#include <memory>

#include "games/bytecode_game.h"
#include "games/scenario.h"
#include "script/verifier.h"
#include "source_fixture.h"

namespace {

using testing::HasSubstr;

VerifyResult Verify(BytecodeWriter w) {
    w.Finish();
    // An exact block, so a read past the code is caught.
    std::unique_ptr<uint8_t[]> code(new uint8_t[w.bytes.size()]);
    std::copy(w.bytes.begin(), w.bytes.end(), code.get());
    return Bytecode_Verify(code.get(), static_cast<int>(w.bytes.size()));
}

uint32_t Ref(uint32_t flags) { return EncodeVarRef(100000, flags); }

class VerifierTest : public SourceTest {};

TEST_F(VerifierTest, CompiledProgramsPass) {
    UseMachine(true);
    // Every statement form, with switch values kept across branches, with loops and exits from
    // inside them; the shared corpus in generator_test.cpp compiles through the same check.
    const char* programs[] = {
        "x = 1; y = x * 2 + 3 div 2 - (x mod 2); s = 'a' + 'b'; b = !(x < y) && x != 3 || y ^^ x",
        "a[2, 3] = 4; b = a[2, 3]; (100001).tag = 7; other.z += 1; global.g |= 6",
        "n = 0; repeat (3) { switch (n) { case 1: n += 2; break; case 'a': continue; default: n += 1 } } ",
        "for (i = 0; i < 5; i += 1) { if (i == 2) continue; with (all) { if (tag == i) break; exit } }",
        "do { with (2) { switch (tag) { case 3: continue; case 4: return 1 } } } until (true)",
        "while (true) { repeat (2) with (other) { if (tag) return tag } break }",
        "var l; l = 1; switch ('s') { case 's': l = 2 } return l",
    };
    for (const char* source : programs) {
        SCOPED_TRACE(source);
        std::unique_ptr<CCode> c(CCode::FromSource(source, false));
        ASSERT_TRUE(c->Compile("Object.test.Step.0")) << (Code_ErrorText ? Code_ErrorText : "");
        ASSERT_NE(c->m_pVM, nullptr);
        VerifyResult proof = Bytecode_Verify(c->m_pVM->data, c->m_pVM->size);
        EXPECT_TRUE(proof.ok) << proof.offset << ": " << proof.why;
        EXPECT_GT(proof.maxStackBytes, 0);
    }
}

TEST_F(VerifierTest, BrokenBodiesAreRefusedWhereTheProofFails) {
    struct Case {
        const char* what;
        void (*write)(BytecodeWriter& w);
        int offset;
        const char* why;
    };
    const Case cases[] = {
        {"popenv without pushenv",
         [](BytecodeWriter& w) {
             w.PushShort(1);
             w.Word(EncodeBranch(eOp_PopEnv, -1));
         },
         4, "with exit where the stack holds no with statement's record"},
        {"a stack shifted inside a with",
         [](BytecodeWriter& w) {
             w.PushShort(-1);
             w.Branch(eOp_PushEnv, "exit");
             w.Label("body");
             w.PushShort(5);
             w.Label("exit");
             w.Branch(eOp_PopEnv, "body");
         },
         12, "paths meet here with different stacks"},
        // One changed byte turns a call into a comparison: the value it left is now a boolean.
        {"typed pop of the wrong kind",
         [](BytecodeWriter& w) {
             w.PushShort(1);
             w.PushShort(2);
             w.Op(eOp_Seq, eVMT_Int, eVMT_Int);
             w.Op(eOp_Popz, eVMT_Variable);
         },
         12, "takes a value where the stack holds a bool"},
        {"string popped as an int",
         [](BytecodeWriter& w) {
             w.PushVarId(Ref(kVarRefSelectorInField | kVarRefNoIndex), -1);
             w.Op(eOp_Conv, eVMT_Variable, eVMT_String);
             w.Op(eOp_Popz, eVMT_Int);
         },
         12, "takes an int where the stack holds a string"},
        {"branch into an operand",
         [](BytecodeWriter& w) {
             w.PushInt(7);
             w.Op(eOp_Popz, eVMT_Int);
             w.Word(EncodeBranch(eOp_B, -2));
         },
         12, "a branch lands at offset 4"},
        {"branch past the end", [](BytecodeWriter& w) { w.Word(EncodeBranch(eOp_B, 2)); }, 0,
         "a branch lands at offset 8"},
        {"operand past the end", [](BytecodeWriter& w) { w.Op(eOp_Push, eVMT_Double); }, 0,
         "operand runs past the end"},
        {"stack that underflows on one path",
         [](BytecodeWriter& w) {
             w.PushBool(true);
             w.Branch(eOp_Bt, "taken");
             w.PushShort(1);
             w.Op(eOp_Popz, eVMT_Int);
             w.Op(eOp_Exit, eVMT_Int);
             w.Label("taken");
             w.Op(eOp_Popz, eVMT_Int);
         },
         24, "takes an int from an empty stack"},
        {"a value left behind on one path",
         [](BytecodeWriter& w) {
             w.PushBool(true);
             w.Branch(eOp_Bt, "skip");
             w.PushShort(1);
             w.Label("skip");
             w.Op(eOp_Exit, eVMT_Int);
         },
         16, "paths meet here with different stacks ([] and [int])"},
        {"pop from an empty stack", [](BytecodeWriter& w) { w.Op(eOp_Popz, eVMT_Variable); }, 0,
         "takes a value from an empty stack"},
        {"shapes that disagree where paths meet",
         [](BytecodeWriter& w) {
             w.PushBool(false);
             w.Branch(eOp_Bf, "other");
             w.PushShort(1);
             w.Branch(eOp_B, "join");
             w.Label("other");
             w.PushDouble(1);
             w.Label("join");
             w.Op(eOp_Popz, eVMT_Int);
         },
         32, "paths meet here with different stacks ([int] and [double])"},
        {"call arguments that are not values",
         [](BytecodeWriter& w) {
             w.PushShort(1);
             w.CallId(0, 1);
         },
         4, "takes a value where the stack holds an int"},
        {"float push",
         [](BytecodeWriter& w) {
             w.Op(eOp_Push, eVMT_Float);
             w.Word(0);
         },
         0, "push of type 1"},
        {"string that is not in the table", [](BytecodeWriter& w) { w.PushString(12345); }, 0,
         "push of string 12345"},
        {"watch string push without its index",
         [](BytecodeWriter& w) { w.Op(static_cast<uint8_t>(eOp_Push & ~kOpOperandFlag), eVMT_DebugString); },
         0, "push of a watch string without its index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BytecodeWriter w;
        c.write(w);
        VerifyResult proof = Verify(w);
        EXPECT_FALSE(proof.ok);
        EXPECT_EQ(proof.offset, c.offset);
        EXPECT_THAT(proof.why, HasSubstr(c.why));
    }
}

TEST_F(VerifierTest, InstructionsThatAlwaysFailEndTheirPathOnly) {
    // The machine reports these when they run: dead code holding them still loads.
    for (uint32_t refused : {EncodeInstruction(eOp_Conv, eVMT_Int, eVMT_Int),      // to its own type
                             EncodeInstruction(eOp_Sub, eVMT_String, eVMT_String), // no rule for strings
                             EncodeInstruction(eOp_Call, eVMT_Error)}) {         // a call not of type int
        BytecodeWriter w;
        w.PushBool(true);
        w.Branch(eOp_Bt, "end");
        w.PushShort(1);
        w.Word(refused);
        w.Label("end");
        EXPECT_TRUE(Verify(w).ok) << std::hex << refused;
    }
}

TEST_F(VerifierTest, EachBodyIsProvedOnItsOwn) {
    // The verifier keeps its working storage from one body to the next: a body refused half way
    // (with paths still waiting and slots on its stack) and a longer body must not change the proof
    // of the next one.
    UseMachine(true);
    std::unique_ptr<CCode> c(CCode::FromSource("x = 1; if (x) { y = x + 2 * (x - 1) } else y = 3; return x", false));
    std::unique_ptr<CCode> longer(CCode::FromSource(
        "for (i = 0; i < 9; i += 1) { with (all) { switch (i) { case 1: a = i * 2 + 1; break; default: b = -i } } }",
        false));
    ASSERT_TRUE(c->Compile("Object.test.Step.0")) << (Code_ErrorText ? Code_ErrorText : "");
    ASSERT_TRUE(longer->Compile("Object.test.Step.1")) << (Code_ErrorText ? Code_ErrorText : "");
    VerifyResult first = Bytecode_Verify(c->m_pVM->data, c->m_pVM->size);
    ASSERT_TRUE(first.ok) << first.why;

    BytecodeWriter broken;
    broken.PushBool(true);
    broken.Branch(eOp_Bt, "skip");
    broken.PushShort(1);
    broken.PushShort(2);
    broken.Label("skip");
    broken.Op(eOp_Exit, eVMT_Int);
    EXPECT_FALSE(Verify(broken).ok);
    EXPECT_TRUE(Bytecode_Verify(longer->m_pVM->data, longer->m_pVM->size).ok);

    VerifyResult again = Bytecode_Verify(c->m_pVM->data, c->m_pVM->size);
    EXPECT_TRUE(again.ok) << again.why;
    EXPECT_EQ(again.maxStackBytes, first.maxStackBytes);
    EXPECT_EQ(again.why, first.why);
}

// A game of one object whose create event is the body, with one instance in its one room.
ScenarioRun RunCreateBody(BytecodeWriter body) {
    BytecodeGame code;
    int index = code.Add("qvs_Object_A_Create_0", std::move(body));
    gamepack::GameWriter game;
    gamepack::Object a;
    a.name = "A";
    gamepack::ObjectEvent create;
    create.codeIndex = index;
    a.events = {create};
    game.objects = {a};
    gamepack::Room room;
    room.name = "only";
    gamepack::RoomInstance at;
    at.codeIndex = -1;
    room.instances = {at};
    game.rooms = {room};
    code.WriteInto(game);
    ScratchDir dir;
    return RunGame(dir, game);
}

// A game whose one code body is broken does not start: the load reports the code and the offset.
TEST(VerifierGame, BrokenBodyStopsTheLoadWithExitOne) {
    BytecodeWriter body;
    body.PushShort(1);
    body.Word(EncodeBranch(eOp_PopEnv, -1));
    ScenarioRun run = RunCreateBody(std::move(body));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("Error on load\nCode qvs_Object_A_Create_0 is damaged at offset 4: a with "
                                   "exit where the stack holds no with statement's record"));
}

// A run's result is the top 16 bytes of the stack, freed as a value: a body whose end, exit or ret
// leaves anything else there is refused at load (it crashed at the first room's start), where that
// way out is.
TEST(VerifierGame, AWayOutLeavingNoValueOnTopStopsTheLoad) {
    struct Case {
        const char* what;
        void (*write)(BytecodeWriter& w);
        int offset;
        const char* kind;
    } cases[] = {
        {"an int at the end", [](BytecodeWriter& w) { w.PushShort(1); }, 0, "an int"},
        {"a bool at the end", [](BytecodeWriter& w) { w.PushBool(true); }, 0, "a bool"},
        {"exit over a double",
         [](BytecodeWriter& w) {
             w.PushDouble(1.5);
             w.Op(eOp_Exit, eVMT_Int);
         },
         12, "a double"},
        {"ret of an int",
         [](BytecodeWriter& w) {
             w.PushInt(5);
             w.Op(eOp_Ret, eVMT_Int);
         },
         8, "an int"},
    };
    for (const Case& c : cases) {
        BytecodeWriter body;
        c.write(body);
        ScenarioRun run = RunCreateBody(std::move(body));
        ASSERT_FALSE(run.timedOut) << c.what;
        EXPECT_EQ(run.exitCode, 1) << c.what << run.err;
        EXPECT_THAT(run.err, HasSubstr("Error on load\nCode qvs_Object_A_Create_0 is damaged at offset " +
                                       std::to_string(c.offset) + ": the code ends with " + c.kind +
                                       " on top of the stack, where its result is read as a value"))
            << c.what;
    }
}

} // namespace
