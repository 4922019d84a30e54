/*
 * Assembles a small bytecode image in memory, binds it and compares its complete listing with a
 * golden text. The order matters: the image is built and handed over before the binding passes,
 * and the listing is made only after them, because it prints the names of variables and functions.
 * A second, shortened block then checks where the listing stops.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/console.h"
#include "script/assembler.h"
#include "script/binding.h"
#include "script/builtins.h"
#include "script/disassembly.h"
#include "script/error.h"
#include "script/variables.h"
#include "test_support.h"

namespace {

// Gives the call instruction a function to bind to; the fixture's code is listed, not run.
void NoOp(VMValue&, CInstance*, CInstance*, int, VMValue*) {}

// Little-endian hex of a word, as the listing prints an operand's bytes.
std::string Hex(uint32_t v) {
    char s[9];
    std::snprintf(s, sizeof s, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return s;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST(Disassembly, ListingOfABoundFixture) {
    Binding_Reset();
    Code_Function_Free();
    RegisterBuiltinFunction("show_debug_message", NoOp, 1);

    ImageWriter w;
    BytecodeWriter c;
    c.PushInt(-7);
    c.PushDouble(2.5);
    c.PushLong(3000000000LL);
    c.PushShort(-1);
    c.PushBool(true);
    c.PushString(w.AddString("hello"));
    // The instance number sits in the low half of the instruction word: -1 shows as ffff, and the
    // -5 of the next line as fbff.
    c.PushVar("score_x", -1, kVarRefSelectorInField | kVarRefNoIndex);
    c.PopVar("score_x", -5, kVarRefSelectorInField | kVarRefNoIndex);
    c.Op(eOp_Conv, eVMT_Int, eVMT_Double);
    c.Op(eOp_Add, eVMT_Double, eVMT_Variable);
    c.Call("show_debug_message", 1);
    c.CallId(100003, 0);
    // Branch distances count words from the branch itself: bf at 0x5c holds 3 and reaches 0x68, b
    // at 0x64 holds -2 and returns to 0x5c.
    c.Label("top");
    c.Branch(eOp_Bf, "end");
    c.Op(eOp_Dup, eVMT_Int, 0, 0);
    c.Branch(eOp_B, "top");
    c.Label("end");
    // The listing treats this word's low 24 bits as a signed distance too: f00000 times 4, added
    // to 0x68, prints as 0xffc00068.
    c.Word(kPopEnvLeaveWord);
    c.Word(kBreakpointWord);
    c.Op(eOp_Popz, eVMT_Variable);
    // An opcode the listing has no name for: it prints as unknown and the next word is still read
    // as an instruction.
    c.Op(0x20, eVMT_Int);
    c.Op(eOp_Exit, eVMT_Int);
    c.Finish();
    w.AddCode("qvs_Script_fixture", c);
    w.Build();
    Code_SetImage(w.image.data(), w.image.size());
    CaptureStdout([&] {
        for (const char* tag : {"CODE", "STRG", "VARI"})
            Binding_FirstPass(tag, w.image.data() + w.chunks[tag].payload, w.chunks[tag].length);
        Binding_MainPass("FUNC", w.image.data() + w.chunks["FUNC"].payload, w.chunks["FUNC"].length);
    });

    const char* name;
    uint8_t* bytes;
    int length;
    ASSERT_TRUE(Code_Entry(0, &name, &bytes, &length));
    VMBuffer code(bytes, length);
    TErrStreamConsole out;
    DisassembleCode(&code, &out);
    Binding_Reset();

    // Columns: bytes from 11, mnemonic from 36, operand from 46. {V} is the bound variable word.
    const std::string golden = R"(00000000 : 000002c0f9ffffff         push.i    -7
00000008 : 000000c00000000000000440 push.d    2.500000
00000014 : 000003c0005ed0b200000000 push.l    3000000000
00000020 : ffff0fc0                 push.e    -1
00000024 : 000004c001000000         push.b    true
0000002c : 000006c000000000         push.s    "hello"
00000034 : ffff05c0{V}         push.v    $score_x$
0000003c : fbff5541{V}         pop.v.v   $score_x$
00000044 : 00000203                 conv.i.d  
00000048 : 00005008                 add.d.v   
0000004c : 010002da00000000         call.i    show_debug_message
00000054 : 000002daa3860100         call.i    100003
0000005c : 030000b9                 bf        0x00000068
00000060 : 00000282                 dup.i     
00000064 : feffffb7                 b         0x0000005c
00000068 : 0000f0bc                 popenv    0xffc00068
0000006c : 0000ffff                 break     0
00000070 : 0000059f                 popz.v    
00000074 : 00000220                 unknown   
00000078 : 0000029e                 exit.i    
)";
    // The variable's number is looked up because the golden text does not fix it; the flags are
    // those given to PushVar and PopVar.
    uint32_t ref = kVarRefSelectorInField | kVarRefNoIndex | uint32_t(Code_Variable_FindName("score_x"));
    EXPECT_EQ(out.Text(), Replace(golden, "{V}", Hex(ref)));

    // A block cut inside an instruction lists what is whole and reads nothing more.
    VMBuffer cut(bytes, 10);
    // Ten bytes hold the 8-byte push.i and two bytes of push.d, so only the first golden line is
    // expected.
    TErrStreamConsole partial;
    DisassembleCode(&cut, &partial);
    EXPECT_EQ(partial.Text(), Replace(golden.substr(0, golden.find('\n') + 1), "{V}", ""));
}
