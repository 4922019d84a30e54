/*
 * Builds small game images in memory, runs the two binding passes over them and checks what the
 * passes wrote into the image and the lookup tables. TwoCodes writes the instructions, Build lays
 * them out with their reference chains, and LoadImage hands over the chunks; FailedLoad does the
 * same for images that must be refused. The binder patches the image in place and keeps its
 * results in global tables, so the fixture resets those around each test, and an image has to
 * outlive the reads of entries that point into it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "script/assembler.h"
#include "script/binding.h"
#include "script/builtins.h"
#include "script/code.h"
#include "script/error.h"
#include "script/variables.h"
#include "test_support.h"

namespace {

void Nothing(VMValue&, CInstance*, CInstance*, int, VMValue*) {}

// Hands the image's chunks to the two passes as the game data walk does (which stops at the first
// chunk that fails).
std::string LoadImage(ImageWriter& w, bool* ok = nullptr) {
    // The && stops calling passes after the first false, and since one flag covers both loops, a
    // first pass that fails also keeps the main pass from running.
    bool all = true;
    std::string out = CaptureStdout([&] {
        Code_SetImage(w.image.data(), w.image.size());
        for (const char* tag : {"CODE", "STRG", "VARI", "FUNC"})
            all = all && Binding_FirstPass(tag, w.image.data() + w.chunks[tag].payload, w.chunks[tag].length);
        for (const char* tag : {"CODE", "STRG", "VARI", "FUNC"})
            all = all && Binding_MainPass(tag, w.image.data() + w.chunks[tag].payload, w.chunks[tag].length);
    });
    if (ok) *ok = all;
    return out;
}

// A load that must fail: answers the error report it printed.
std::string FailedLoad(ImageWriter& w) {
    testing::internal::CaptureStderr();
    bool ok = true;
    LoadImage(w, &ok);
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    Error_Reset();
    return report;
}

class BindingTest : public testing::Test {
protected:
    void SetUp() override {
        Binding_Reset();
        Script_Clear();
        Code_Function_Free();
        Code_Variable_Free();
        RegisterBuiltinFunction("show_debug_message", Nothing, 1);
        RegisterBuiltinFunction("abs", Nothing, 1);
        Error_Reset();
    }
    void TearDown() override {
        Binding_Reset();
        Code_Function_Free();
        Code_Variable_Free();
        Error_Reset();
    }

    // Two codes sharing names, so every chain crosses from one code into the other.
    static ImageWriter TwoCodes() {
        ImageWriter w;
        BytecodeWriter a;
        a.PushVar("hp", -1, kVarRefSelectorInField | kVarRefNoIndex);
        a.Call("show_debug_message", 1);
        a.PopVar("hp", 7, kVarRefSelectorInField | kVarRefInstanceId);
        a.PushVar("speed_x", 0, 0); // selector and index on the stack
        a.Call("abs", 1);
        w.AddCode("qvs_first", a);
        BytecodeWriter b;
        b.PushString(w.AddString("hello"));
        b.PushVar("hp", -5, kVarRefSelectorInField | kVarRefNoIndex);
        b.Call("show_debug_message", 1);
        w.AddCode("qvs_second", b);
        w.AddString("world");
        w.AddUnusedVariable("never_used");
        return w;
    }
};

} // namespace

TEST_F(BindingTest, EveryChainMemberIsPatchedAndFlagsKept) {
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "backward chains" : "forward chains");
        // SetUp runs once per test, not once per turn of this loop, so the second load needs its
        // own reset.
        Binding_Reset();
        ImageWriter w = TwoCodes();
        w.reverseChains = reverse;
        w.Build();
        // Binding overwrites the reference words inside w.image, so this copy, taken after Build
        // and before the load, is what the flags and instruction words are compared with.
        ImageWriter before = w;
        EXPECT_EQ(LoadImage(w), "Code_Load()\nID_STRG\nVARI_Load()\n");

        for (auto& [name, refs] : w.varRefs) {
            int id = Code_Variable_FindName(name.c_str());
            ASSERT_GE(id, 100000) << name;
            for (uint32_t ref : refs) {
                // ref is the offset of the instruction word, and the reference word follows 4
                // bytes later. Before binding its low bits hold the distance to the next member,
                // afterwards the variable id; the flag bits must survive the change.
                uint32_t was = before.U32At(ref + 4), now = w.U32At(ref + 4);
                EXPECT_EQ(now & kVarRefIdMask, uint32_t(id)) << name;
                EXPECT_EQ(now & kVarRefFlagBits, was & kVarRefFlagBits) << name;
                EXPECT_EQ(w.U32At(ref), before.U32At(ref)); // instruction word untouched
            }
        }
        EXPECT_EQ(w.funcRefs["show_debug_message"].size(), 2u);
        for (auto& [name, refs] : w.funcRefs) {
            int id = -1;
            ASSERT_TRUE(FindFunction(name.c_str(), &id));
            for (uint32_t ref : refs) EXPECT_EQ(w.U32At(ref + 4), uint32_t(id)) << name;
        }
        EXPECT_GE(Code_Variable_FindName("never_used"), 100000);
    }
}

TEST_F(BindingTest, TablesOfCodesAndStrings) {
    ImageWriter w = TwoCodes();
    w.Build();
    LoadImage(w);
    EXPECT_TRUE(g_CompiledCode);
    ASSERT_EQ(Code_EntryCount(), 2);
    const char* name = nullptr;
    uint8_t* bytes = nullptr;
    int length = 0;
    ASSERT_TRUE(Code_Entry(1, &name, &bytes, &length));
    EXPECT_STREQ(name, "qvs_second");
    // PushString, PushVar and Call take 8 bytes each, an instruction word and a 4-byte operand: 3
    // * 8 = 24. The next check shows that the bytes start after the 8-byte entry head and are the
    // image's own, not a copy.
    EXPECT_EQ(length, 24);
    EXPECT_EQ(bytes, w.image.data() + w.codeEntries[1] + 8);
    EXPECT_FALSE(Code_Entry(2, &name, &bytes, &length));
    EXPECT_EQ(Code_StringCount(), 2);
    EXPECT_STREQ(Code_String(1), "world");
    EXPECT_EQ(Code_String(2), nullptr);
    EXPECT_EQ(Code_String(-1), nullptr);
}

TEST_F(BindingTest, ScriptNameWinsOverBuiltin) {
    // SCPT: one script called abs; FUNC then resolves abs to 100000.
    ImageWriter w;
    BytecodeWriter a;
    a.Call("abs", 0);
    w.AddCode("qvs_Script_abs", a);
    w.Build();
    uint32_t name = static_cast<uint32_t>(w.image.size());
    // The name and the script entry are appended after Build, so offsets already in the chunks
    // stay valid. Growing the vector can move its storage, which is why Code_SetImage is called
    // only once the image has its final size.
    for (char c : std::string("abs")) w.image.push_back(c);
    w.image.push_back(0);
    uint32_t entry = static_cast<uint32_t>(w.image.size());
    w.image.resize(entry + 8);
    w.SetU32(entry, name);
    w.SetU32(entry + 4, 0);
    uint8_t scpt[8];
    WriteU32(scpt, 1);
    WriteU32(scpt + 4, entry);
    Code_SetImage(w.image.data(), w.image.size());
    CaptureStdout([&] {
        Binding_FirstPass("CODE", w.image.data() + w.chunks["CODE"].payload, w.chunks["CODE"].length);
        // The script has to be loaded before the FUNC pass, which resolves the names; script index
        // 0 then gives 100000 + 0.
        Script_Load(scpt, sizeof scpt);
        Binding_MainPass("FUNC", w.image.data() + w.chunks["FUNC"].payload, w.chunks["FUNC"].length);
    });
    EXPECT_EQ(w.U32At(w.funcRefs["abs"][0] + 4), 100000u);
    Script_Clear();
}

TEST_F(BindingTest, UnknownFunctionEndsTheLoad) {
    ImageWriter w = TwoCodes();
    w.AddUnusedFunction("no_such_fn"); // unused, still resolved
    w.Build();
    EXPECT_THAT(FailedLoad(w), testing::HasSubstr("Error on load\nUnable to find function no_such_fn\n"));
}

TEST_F(BindingTest, BrokenChunksFailTheLoadCleanly) {
    struct Case {
        const char* what;
        void (*spoil)(ImageWriter& w);
        const char* message;
    };
    // A VARI or FUNC record holds the name offset, reference count and first reference at +0, +4
    // and +8, and several cases overwrite those words of the first record. For the string index,
    // +8 skips the entry head and +4 the push word to reach the operand.
    const Case cases[] = {
        {"chain leaves the image",
         [](ImageWriter& w) { w.SetU32(w.funcRefs["show_debug_message"][0] + 4, 0x7FFFFFF0); },
         "Error on load\nReference to show_debug_message lies outside the code"},
        {"first reference outside",
         [](ImageWriter& w) { w.SetU32(w.chunks["VARI"].payload + 8, 0xFFFFFF00); },
         "Error on load\nReference to hp lies outside the code"},
        {"reference into the string chunk",
         [](ImageWriter& w) { w.SetU32(w.chunks["VARI"].payload + 8, w.chunks["STRG"].payload); },
         "Error on load\nReference to hp lies outside the code"},
        // The chain of hp comes back to its first member: patching would follow the id written
        // there as the next distance.
        {"variable chain that loops",
         [](ImageWriter& w) {
             const auto& refs = w.varRefs["hp"];
             w.SetU32(w.chunks["VARI"].payload + 4, 3);
             // hp sits at bytes 0 and 16 of the first code, so the distance back to the first
             // member is -16. It wraps as an unsigned number and is masked so that the flag bits
             // above it stay as they were.
             w.SetU32(refs[1] + 4, (w.U32At(refs[1] + 4) & kVarRefFlagBits) |
                                       ((refs[0] - refs[1]) & kVarRefIdMask));
         },
         "Error on load\nReference chain of hp comes back to offset"},
        {"function chain that loops",
         [](ImageWriter& w) {
             const auto& refs = w.funcRefs["show_debug_message"];
             // show_debug_message has only two references, so the count is raised to 3 to make the
             // walk follow the link stored in the second one.
             w.SetU32(w.chunks["FUNC"].payload + 4, 3);
             w.SetU32(refs[1] + 4, refs[0] - refs[1]);
         },
         "Error on load\nReference chain of show_debug_message comes back to offset"},
        {"string count too large", [](ImageWriter& w) { w.SetU32(w.chunks["STRG"].payload, 1000); },
         "Error on load\nChunk STRG holds more entries than fit in it"},
        {"string index beyond the table", [](ImageWriter& w) { w.SetU32(w.codeEntries[1] + 8 + 4, 2); },
         "Error on load\nString 2 used by qvs_second is not in the string table"},
        {"nameless function", [](ImageWriter& w) { w.SetU32(w.chunks["FUNC"].payload, 0); },
         "Error on load\nUnable to find function (null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Spoiling and loading both change the image, so each case starts from a new one, built
        // first because the spoilers need the finished offsets.
        ImageWriter w = TwoCodes();
        w.Build();
        c.spoil(w);
        EXPECT_THAT(FailedLoad(w), testing::HasSubstr(c.message));
    }
}
