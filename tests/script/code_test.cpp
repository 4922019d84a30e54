/*
 * Tests scripts and codes from loading to execution: the script table, compilation, argument
 * passing and codes taken from the CODE chunk. ScriptImage lays out names and sources in memory,
 * Script_Prepare compiles them through TestCompiler, and Script_Execute runs them through
 * TestRunner, which acts on words in the source text and records the argument slots in g_seen.
 * Compiler, runner, slots and tables are global, so SetUp installs the hooks and TearDown clears
 * what a test left. Scripts are loaded first, then prepared, then executed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/command_line.h"
#include "foundation/memory.h"
#include "script/assembler.h"
#include "script/binding.h"
#include "script/builtins.h"
#include "script/code.h"
#include "script/error.h"
#include "test_support.h"

namespace {

// A source-text game image holding a SCPT chunk: entries {name offset, source offset}.
struct ScriptImage {
    // Each script adds its name and source, both zero-terminated, then padding to a multiple of 4
    // and an 8-byte entry with their offsets; the payload is the count followed by the entry
    // offsets. With {"inner", "x"} alone, the name is at 8, the source at 14 and the entry at 16,
    // so the payload reads 1, 16.
    explicit ScriptImage(const std::vector<std::pair<std::string, std::string>>& scripts) {
        image.assign(8, 0);
        std::vector<uint32_t> entries;
        for (auto& [name, source] : scripts) {
            uint32_t n = Put(name), s = Put(source);
            while (image.size() % 4) image.push_back(0);
            entries.push_back(static_cast<uint32_t>(image.size()));
            image.resize(image.size() + 8);
            // data() is fetched again after the resize because growing the image may move it; for
            // the same reason entries holds offsets and not pointers.
            WriteU32(image.data() + entries.back(), n);
            WriteU32(image.data() + entries.back() + 4, s);
        }
        payload.resize(4 + 4 * entries.size());
        WriteU32(payload.data(), static_cast<uint32_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) WriteU32(payload.data() + 4 + 4 * i, entries[i]);
    }
    uint32_t Put(const std::string& s) {
        uint32_t at = static_cast<uint32_t>(image.size());
        image.insert(image.end(), s.begin(), s.end());
        image.push_back(0);
        return at;
    }
    void Load() {
        Code_SetImage(image.data(), image.size());
        ASSERT_TRUE(Script_Load(payload.data(), static_cast<uint32_t>(payload.size())));
    }
    std::vector<uint8_t> image, payload;
};

bool TestCompiler(CCode* code) {
    g_ErrorRaised = false;
    if (code->m_source && std::strstr(code->m_source, "bad")) {
        // Position 4 counts from 0 while the report counts from 1: in "x = bad" the b has index 4
        // and is reported at position 5.
        CompileError(code, 4, "Symbol ; expected.");
        return false;
    }
    return true;
}

std::vector<std::string> g_seen; // what the runs saw in the argument slots

std::string Slots() {
    std::string s = std::to_string(g_ArgumentCount) + ":";
    for (VMValue& v : ArgumentSlots) s += ValueToString(v) + ",";
    return s;
}

// "outer" calls "inner" with one argument; "fail" fails after looking at its slots.
bool TestRunner(CCode* code, CInstance*, CInstance*, VMValue*) {
    g_seen.push_back(Slots());
    if (std::strstr(code->m_source, "fail")) {
        Code_SetErrorText("boom");
        return false;
    }
    if (std::strstr(code->m_source, "outer")) {
        VMValue arg = MakeString("in");
        // The nested call puts its own argument into the slots this run is using; the second
        // Slots() record shows whether they were put back when it returned.
        Script_Execute(Script_Find("inner"), nullptr, nullptr, 1, nullptr, &arg);
        FreeValue(&arg);
        g_seen.push_back(Slots());
    }
    return true;
}

class CodeTest : public testing::Test {
protected:
    void SetUp() override {
        Binding_Reset();
        Error_Reset();
        Code_SetCompiler(TestCompiler);
        Code_SetRunner(TestRunner);
        g_seen.clear();
    }
    void TearDown() override {
        Script_Clear();
        Code_FreeAll();
        Code_FreeArgumentSlots();
        g_ArgumentCount = 0;
        Code_SetCompiler(nullptr);
        Code_SetRunner(nullptr);
        Binding_Reset();
        Error_Reset();
        g_CommandLine.errorDisplay = 1;
    }
};

} // namespace

TEST_F(CodeTest, ScriptTableLookups) {
    ScriptImage img({{"my script", "a = 1;"}, {"inner", "x"}});
    img.Load();
    EXPECT_EQ(Script_Count(), 2);
    EXPECT_EQ(Script_Find("inner"), 1);
    EXPECT_EQ(Script_Find("Inner"), -1);
    EXPECT_STREQ(Script_GetName(-1), "<undefined>");
    EXPECT_STREQ(Script_GetName(2), "<undefined>");
    EXPECT_FALSE(Script_Exists(2));
    int id = -1;
    EXPECT_TRUE(FindFunction("inner", &id));
    EXPECT_EQ(id, 100001);

    EXPECT_EQ(Script_Get(0)->GetCode(), nullptr);
    ASSERT_TRUE(Script_Prepare());
    CCode* code = Script_Get(0)->GetCode();
    EXPECT_STREQ(code->m_pName, "Script.my_script");
    EXPECT_TRUE(code->m_compiled);
    EXPECT_FALSE(code->Compile("again"));
    EXPECT_STREQ(
        Code_ErrorText,
        "Error in code at line 1:\n   a = 1;\n\nat position 1: Internal Error: Recompiling compiled code.");
    // GetSource hands out memory that the caller must release, and it goes back through
    // MemoryManager, not through delete or free.
    char* source = Script_Get(1)->GetSource();
    EXPECT_STREQ(source, "x");
    MemoryManager::Free(source);
}

TEST_F(CodeTest, CompilationErrorStopsPreparation) {
    ScriptImage img({{"scr_ok", "a = 1;"}, {"scr_bad", "x = bad"}});
    img.Load();
    // With errorDisplay at 0 the report is printed to stdout, where it can be captured. The
    // setting is global, so TearDown puts it back to 1.
    g_CommandLine.errorDisplay = 0;
    std::string out = CaptureStdout([] { EXPECT_FALSE(Script_Prepare()); });
    EXPECT_EQ(out, "ERROR!!! :: COMPILATION ERROR in Script: scr_bad\n"
                   "Error in code at line 1:\n   x = bad\n\nat position 5: Symbol ; expected.\n");
    EXPECT_EQ(Error_PendingRoomCode(), kErrorStopRoomCode);
}

TEST_F(CodeTest, WithoutACompilerNothingPretendsToCompileOrRun) {
    Code_SetCompiler(nullptr);
    Code_SetRunner(nullptr);
    CCode* code = CCode::FromSource("a = 1;", false);
    EXPECT_FALSE(code->Compile("Room.r"));
    EXPECT_FALSE(code->m_compiled);
    EXPECT_NE(std::strstr(Code_ErrorText, "not available yet"), nullptr);
    EXPECT_FALSE(ExecuteCodeErrorResult(code, nullptr, nullptr, nullptr));
    delete code;
}

TEST_F(CodeTest, ArgumentSlotsAreRestoredAfterEveryCall) {
    ScriptImage img({{"outer", "outer"}, {"inner", "inner"}, {"scr_fail", "fail"}});
    img.Load();
    ASSERT_TRUE(Script_Prepare());
    ArgumentSlots[0] = MakeString("caller");
    ArgumentSlots[15] = MakeReal(15);
    g_ArgumentCount = 2;
    // Slot 15 is filled as well as slot 0, so comparing with this text also covers slots beyond
    // the three that the call passes arguments in.
    const std::string before = Slots();
    const std::string zeros13 = "0,0,0,0,0,0,0,0,0,0,0,0,0,";

    VMValue args[3] = {MakeReal(1), MakeString("two"), MakeReal(3)};
    EXPECT_TRUE(Script_Execute(0, nullptr, nullptr, 3, nullptr, args));
    EXPECT_EQ(Slots(), before);
    ASSERT_EQ(g_seen.size(), 3u);
    // Slots past the passed arguments read 0, so the run does not see the caller's 15: 3 arguments
    // and 13 zeros make up the 16 slots.
    EXPECT_EQ(g_seen[0], "3:1,two,3," + zeros13); // outer, before its call
    EXPECT_EQ(g_seen[1], "1:in,0,0," + zeros13);  // inner
    EXPECT_EQ(g_seen[2], g_seen[0]);              // outer, after it
    EXPECT_STREQ(args[1].str, "two");             // arguments are copied, not taken

    // A caller that drops its arguments afterwards lets the run take them: the slots read the same,
    // the string has moved, and an array stays the caller's (its owner is where it is held).
    g_seen.clear();
    VMValue taken[3] = {MakeReal(1), MakeString("two"), MakeReal(3)};
    VMValue element = MakeReal(7);
    // Storing an element turns taken[2] from the number 3 into an array. Its address is kept to
    // check that the caller still has the same array, with a single reference, after the run.
    SetValueIndexed(&taken[2], &element, 0);
    ScriptArray* array = taken[2].arr;
    EXPECT_TRUE(Script_Execute(0, nullptr, nullptr, 3, nullptr, taken, true));
    EXPECT_EQ(Slots(), before);
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].substr(0, 8), "3:1,two,");
    // The moved string leaves a number behind, so the FreeValue loop below does not release the
    // text a second time.
    EXPECT_EQ(VMValue_Kind(taken[1]), VALUE_REAL);
    ASSERT_EQ(VMValue_Kind(taken[2]), VALUE_ARRAY);
    EXPECT_EQ(taken[2].arr, array);
    EXPECT_EQ(array->refCount, 1);
    for (VMValue& v : taken) FreeValue(&v);

    g_seen.clear();
    // A failed run must restore the slots too, and the script's name is put in front of the
    // runner's error text. Index 7 has no script, so that call answers false.
    EXPECT_FALSE(Script_Execute(2, nullptr, nullptr, 1, nullptr, args));
    EXPECT_EQ(g_seen[0], "1:1,0,0," + zeros13);
    EXPECT_EQ(Slots(), before);
    EXPECT_STREQ(Code_ErrorText, "In script scr_fail:\nboom");
    EXPECT_FALSE(Script_Execute(7, nullptr, nullptr, 0, nullptr, nullptr));
    for (VMValue& v : args) FreeValue(&v);
}

TEST_F(CodeTest, CodesFromTheCodeChunk) {
    ImageWriter w;
    BytecodeWriter a;
    a.PushShort(1);
    a.Op(eOp_Popz, eVMT_Int);
    w.AddCode("qvs_Object_obj_a_Create_0", a);
    w.Build();
    Code_SetImage(w.image.data(), w.image.size());
    CaptureStdout([&] {
        Binding_FirstPass("CODE", w.image.data() + w.chunks["CODE"].payload, w.chunks["CODE"].length);
    });

    static const char* kSource = "x = 1;";
    Code_SetDebugInfoLookup([](int index, const char** source, uint8_t** words, size_t* available) {
        // The block starts with a word count in little-endian order: 2 words after the 4-byte
        // count give the debug size of 8 checked below. It is static because the hook hands out
        // its address.
        static uint8_t block[4 + 8] = {2, 0, 0, 0};
        *source = kSource;
        *words = block;
        *available = sizeof block;
        return index == 0;
    });
    // -1 takes up index 1 without creating a code, so that index reads back as null. 5 is not in
    // the chunk, but with true it still gets a code, with no bytecode and an empty source. That
    // makes three indices but only two codes in the list.
    EXPECT_EQ(Code_Add(0, false), 0);
    EXPECT_EQ(Code_Add(-1, false), 1);
    EXPECT_EQ(Code_Add(5, true), 2);
    Code_SetDebugInfoLookup(nullptr);

    CCode* code = Code_GetByIndex(0);
    EXPECT_STREQ(code->m_pName, "qvs_Object_obj_a_Create_0");
    ASSERT_NE(code->m_pVM, nullptr);
    // The 16-bit push and popz have no operand after their word, so the two instructions take 4
    // bytes each.
    EXPECT_EQ(code->m_pVM->size, 8);
    EXPECT_EQ(code->m_pVM->data, w.image.data() + w.codeEntries[0] + 8);
    EXPECT_EQ(code->m_source, kSource);
    ASSERT_NE(code->m_pDebugInfo, nullptr);
    EXPECT_EQ(code->m_pDebugInfo->size, 8);
    EXPECT_EQ(Code_GetByIndex(1), nullptr);
    CCode* missing = Code_GetByIndex(2);
    EXPECT_EQ(missing->m_pVM, nullptr);
    EXPECT_STREQ(missing->m_source, "");
    EXPECT_EQ(Code_GetByIndex(3), nullptr);
    EXPECT_EQ(Code_ListCount(), 2);
    EXPECT_EQ(Code_ListHead(), missing); // newest first
    EXPECT_EQ(missing->m_pNext, code);
    Code_FreeAll(); // deleted codes leave the list
    EXPECT_EQ(Code_ListCount(), 0);
    EXPECT_EQ(Code_ListHead(), nullptr);
}
