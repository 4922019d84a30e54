/*
 * Checks the table of builtin functions and the readers that turn script arguments into C++
 * values. The table tests register rows, look them up by name and by id, and install script and
 * extension hooks to see which source wins. The reader tests pass values of several kinds and then
 * wrong kinds, once with a hook that returns and once where the process ends. The table and the
 * hooks are global, so they are put back after use.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unistd.h>

#include "script/builtins.h"
#include "test_support.h"

namespace {

void F_One(VMValue& result, CInstance*, CInstance*, int, VMValue*) { result.val = 1; }
void F_Two(VMValue& result, CInstance*, CInstance*, int, VMValue*) { result.val = 2; }

class BuiltinTable : public ::testing::Test {
protected:
    void SetUp() override { Code_Function_Free(); }
    void TearDown() override {
        Code_Function_Free();
        Function_SetScriptLookup(nullptr);
        Function_SetExtensionLookup(nullptr);
        Function_SetExtensionArgCount(nullptr);
    }
};

} // namespace

TEST_F(BuiltinTable, GrowsBy500AndKeepsIds) {
    // The name is a temporary string that dies at the end of the statement, so the row must hold
    // its own copy for the f7 checks below to pass.
    for (int i = 0; i < 500; ++i) RegisterBuiltinFunction(("f" + std::to_string(i)).c_str(), F_One, i % 3);
    EXPECT_EQ(Builtin_Capacity(), 500);
    BuiltinFunctionRow* row7 = Builtin_Row(7);
    RegisterBuiltinFunction("abs", F_Two, 1);
    EXPECT_EQ(Builtin_Capacity(), 1000);
    EXPECT_EQ(Builtin_Count(), 501);
    EXPECT_NE(Builtin_Row(7), nullptr);
    (void)row7; // the block may move; the index is what stays
    EXPECT_STREQ(Builtin_Row(7)->name, "f7");
    EXPECT_EQ(Builtin_Row(500)->callCount, -1);

    int id;
    EXPECT_TRUE(FindFunction("f7", &id));
    EXPECT_EQ(id, 7);
    EXPECT_TRUE(FindFunction("abs", &id));
    EXPECT_EQ(id, 500);
    EXPECT_FALSE(FindFunction("ABS", &id));
    EXPECT_EQ(id, -1);
    EXPECT_FALSE(FindFunction("", &id));
    EXPECT_FALSE(FindFunction(nullptr, &id));

    // The id's range picks the answer: row 500 gives its registered 1, row 4 gives 4 % 3 = 1, and
    // 501 is one past the last row. Ids from 100000 to 499999 belong to scripts and give -1;
    // 500003 is an extension id, which gives -100 while no extension hook is installed.
    EXPECT_EQ(Code_Function_GetArgCount(500), 1);
    EXPECT_EQ(Code_Function_GetArgCount(4), 1);
    EXPECT_EQ(Code_Function_GetArgCount(501), -100);
    EXPECT_EQ(Code_Function_GetArgCount(-1), -100);
    EXPECT_EQ(Code_Function_GetArgCount(99999), -100);
    EXPECT_EQ(Code_Function_GetArgCount(100000), -1);
    EXPECT_EQ(Code_Function_GetArgCount(499999), -1);
    EXPECT_EQ(Code_Function_GetArgCount(500003), -100);

    // Names longer than 63 characters are cut; duplicates are never found by name.
    RegisterBuiltinFunction(std::string(80, 'n').c_str(), F_One, 0);
    EXPECT_EQ(std::string(Builtin_Row(501)->name), std::string(63, 'n'));
    RegisterBuiltinFunction("abs", F_One, 2);
    EXPECT_TRUE(FindFunction("abs", &id));
    EXPECT_EQ(id, 500);
    RebindBuiltinFunction("abs", F_One);
    EXPECT_EQ(Builtin_Row(500)->fn, F_One);
    EXPECT_EQ(Builtin_Row(502)->fn, F_One);
}

TEST_F(BuiltinTable, ScriptsThenExtensionsThenBuiltins) {
    RegisterBuiltinFunction("abs", F_One, 1);
    RegisterBuiltinFunction("ext_fn", F_One, 1);
    Function_SetExtensionLookup([](const char* name) { return std::string(name) == "ext_fn" ? 3 : -1; });
    // The hook gets the extension's own index without the 500000 base, so id 500003 reaches it as
    // 3.
    Function_SetExtensionArgCount([](int id) { return id == 3 ? 2 : -100; });
    Function_SetScriptLookup([](const char* name) {
        return std::string(name) == "abs" || std::string(name) == "ext_fn" ? 12 : -1;
    });
    int id;
    EXPECT_TRUE(FindFunction("abs", &id));
    EXPECT_EQ(id, 100012);
    Function_SetScriptLookup(nullptr);
    EXPECT_TRUE(FindFunction("ext_fn", &id));
    EXPECT_EQ(id, 500003);
    EXPECT_EQ(Code_Function_GetArgCount(500003), 2);
    EXPECT_TRUE(FindFunction("abs", &id));
    EXPECT_EQ(id, 0);
}

TEST(ArgumentReaders, ConvertByKind) {
    VMValue args[6] = {MakeReal(-2.7), {}, {}, MakeReal(1e12), {}, MakeReal(2.5)};
    args[1].kind = VALUE_INT64;
    args[1].v64 = (1LL << 32) + 5;
    args[2].kind = VALUE_INT32;
    args[2].v32 = -9;
    int marker;
    args[4].kind = VALUE_PTR;
    args[4].ptr = &marker;

    // Reals lose their fraction toward zero, -2.7 to -2. An int64 keeps its low 32 bits, so 2^32 +
    // 5 reads as 5, and 1e12, outside the int32 range, gives INT32_MIN.
    EXPECT_EQ(Code_GetArgInt32(args, 0), -2);
    EXPECT_EQ(Code_GetArgInt32(args, 1), 5);
    EXPECT_EQ(Code_GetArgInt32(args, 2), -9);
    EXPECT_EQ(Code_GetArgInt32(args, 3), INT32_MIN);
    EXPECT_EQ(Code_GetArgInt64(args, 1), (1LL << 32) + 5);
    EXPECT_EQ(Code_GetArgInt64(args, 2), -9);
    EXPECT_EQ(Code_GetArgInt64(args, 3), 1000000000000LL);
    EXPECT_EQ(Code_GetArgReal(args, 2), -9.0);
    EXPECT_EQ(Code_GetArgFloat(args, 5), 2.5f);
    EXPECT_EQ(Code_GetArgNumberOrPointer(args, 4), reinterpret_cast<intptr_t>(&marker));
    EXPECT_EQ(Code_GetArgNumberOrPointer(args, 0), -2);
    EXPECT_EQ(Code_GetArgPointer(args, 4), &marker);

    // With a hook that returns (watch evaluation), readers give their fallbacks.
    static std::string reported;
    // The lambda writes to a static because that needs no capture. Since the hook returns, each
    // reader goes on to its fallback: 0 for a number, -1 for a number or pointer, nullptr for a
    // pointer. Reported positions count from 1, so index 4 is argument 5.
    Script_SetFatalHook([](const char* text) { reported = text; });
    g_CurrentBuiltinName = "draw_sprite";
    VMValue text = MakeString("s");
    VMValue undef = MakeUndefined();
    EXPECT_EQ(Code_GetArgInt32(&text, 0), 0);
    EXPECT_EQ(reported, "draw_sprite argument 1 incorrect type expecting a Number");
    EXPECT_EQ(Code_GetArgNumberOrPointer(&undef, 0), -1);
    EXPECT_EQ(reported, "draw_sprite argument 1 incorrect type expecting a Number or Pointer");
    EXPECT_EQ(Code_GetArgPointer(args, 0), nullptr);
    EXPECT_EQ(reported, "draw_sprite argument 1 incorrect type expecting a Pointer");
    EXPECT_EQ(Code_GetArgInt64(args, 4), 0);
    EXPECT_EQ(reported, "draw_sprite argument 5 incorrect type expecting a Number");
    EXPECT_STREQ(Code_GetArgString(&text, 0), "s");
    Script_SetFatalHook(nullptr);
    g_CurrentBuiltinName = nullptr;
    FreeValue(&text);
}

// The statement runs in a child process whose exit code and stderr are checked by gtest; dup2
// sends stdout there so that the report can be matched. No returning hook may be installed, or the
// reader would go on instead of exiting with 1.
TEST(ArgumentReadersDeathTest, WrongKindEndsTheProcess) {
    VMValue args[3] = {MakeString("a"), MakeReal(1), MakeReal(2)};
    EXPECT_EXIT(
        {
            dup2(2, 1); // the report goes to the main console (stdout)
            g_CurrentBuiltinName = "draw_text";
            Code_GetArgString(args, 2);
        },
        ::testing::ExitedWithCode(1), "draw_text argument 3 incorrect type expecting a String");
    FreeValue(&args[0]);
}

TEST_F(BuiltinTable, CallCountDumpRunsFromMostCalled) {
    for (const char* name : {"a", "b", "c", "d"}) RegisterBuiltinFunction(name, F_One, 0);
    Builtin_Row(0)->callCount = 3;
    Builtin_Row(1)->callCount = 5;
    Builtin_Row(3)->callCount = 3;
    std::string err = CaptureStderr([] { Code_Function_DumpCallCounts(); });
    // Counts 3, 5, -1 and 3 give b first, then a and d, whose tie keeps row order; c still has the
    // starting -1 and is left out. The dump also sets the counts back to -1.
    EXPECT_EQ(err, "b    5\na    3\nd    3\n");
    EXPECT_EQ(Builtin_Row(0)->callCount, -1);
    EXPECT_EQ(Builtin_Row(2)->callCount, -1);
}
