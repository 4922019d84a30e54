// Variable access through instance selectors and array indexes, against the test world.
#include "vm_fixture.h"

namespace {

constexpr uint32_t kRef = kInField | kNoIndex;

bool ReadOnlyGet(CInstance*, int, VMValue* out) {
    out->val = 77;
    return true;
}

class VmVariablesTest : public VmTest {
protected:
    int Id(const char* name) { return Code_Variable_GetId(name); }
    static void PopInt(BytecodeWriter& w, int value, const std::string& name, int16_t selector,
                       uint32_t flags = kRef) {
        w.PushInt(value);
        w.PopVar(name, selector, flags, eVMT_Int);
    }
};

TEST_F(VmVariablesTest, SelectorsStoreAndRead) {
    CInstance* self = world.Add(100001, 3);
    CInstance* other = world.Add(100002, 4);
    CInstance* third = world.Add(100003, 3);
    BytecodeWriter w;
    PopInt(w, 1, "a", -1);                          // self
    PopInt(w, 2, "a", -2);                          // other
    PopInt(w, 3, "a", -5);                          // global
    PopInt(w, 4, "b", -7);                          // local
    PopInt(w, 5, "b", -8);                          // the locals hold b
    PopInt(w, 6, "c", -8);                          // they do not hold c: self
    PopInt(w, 7, "d", 3);                           // every instance of object 3
    PopInt(w, 8, "e", 2, kRef | kVarRefInstanceId); // the field holds instance id 100002 - 100000
    // selector from the stack, value below it: other.f = 9.5
    w.PushDouble(9.5);
    w.PushInt(-2);
    w.PopVar("f", 0, kNoIndex, eVMT_Double);

    const std::pair<const char*, int16_t> reads[] = {{"a", -1}, {"a", -2}, {"a", -5}, {"b", -7},
                                                     {"c", -8}, {"d", 3},  {"f", -2}, {"zz", -4}};
    for (size_t k = 0; k < std::size(reads); ++k) {
        w.PushVar(reads[k].first, reads[k].second, kRef);
        if (k) w.Op(eOp_Add, eVMT_Variable, eVMT_Variable);
    }
    w.PushInt(100003);
    w.PushVar("d", 0, kNoIndex);
    w.Op(eOp_Add, eVMT_Variable, eVMT_Variable);
    image.Add("main", w);
    image.Load();
    VMValue v = Run("main", self, other);
    EXPECT_EQ(ValueToString(v), "40.50"); // 1+2+3+5+6+7+9.5 + 0 (noone) + 7
    EXPECT_EQ(world.Real(self, Id("a")), 1);
    EXPECT_EQ(world.Real(other, Id("a")), 2);
    EXPECT_EQ(world.Real(self, Id("c")), 6);
    EXPECT_EQ(world.Real(third, Id("d")), 7);
    EXPECT_EQ(world.Real(other, Id("e")), 8);
    EXPECT_EQ(world.Real(self, Id("b")), 0);
}

TEST_F(VmVariablesTest, LocalThatCannotGiveTheElementFallsBackToSelf) {
    CInstance* self = world.Add(100001, 0);
    BytecodeWriter w;
    w.PushInt(12); // self.g[3] = 12
    w.PushInt(3);
    w.PopVar("g", -1, kInField, eVMT_Int);
    w.PushInt(1); // local g[0] = 1
    w.PushInt(0);
    w.PopVar("g", -7, kInField, eVMT_Int);
    w.PushInt(3); // g[3]: the local has no element 3
    w.PushVar("g", -8, kInField);
    w.PushInt(0); // g[0]: the local's
    w.PushVar("g", -8, kInField);
    w.Op(eOp_Add, eVMT_Variable, eVMT_Variable);
    image.Add("main", w);
    image.Load();
    EXPECT_EQ(ValueToString(Run("main", self, self)), "13");
}

const char* g_madeText = nullptr;

// A built-in answering a new text, whose block it keeps in mind.
void MakeText(VMValue& result, CInstance*, CInstance*, int, VMValue*) {
    result = MakeString("a text that a store takes as it is");
    g_madeText = result.str;
}

// A value popped into one variable is stored as it is: its text becomes the variable's, with no copy (a
// large text read out of a map would otherwise be copied a second time). Stored into every instance of
// an object, each instance gets a copy of its own.
TEST_F(VmVariablesTest, APoppedTextIsTakenByTheVariableItIsStoredIn) {
    int made = -1;
    if (!FindFunction("test_make_text", &made)) RegisterBuiltinFunction("test_make_text", MakeText, 0);
    CInstance* self = world.Add(100001, 3);
    CInstance* other = world.Add(100002, 4);
    CInstance* third = world.Add(100003, 3);
    Variable_Global_Prepare();
    struct Row {
        const char* name;
        int16_t selector;
        std::vector<CInstance*> holders; // none: the global
        bool taken;
    } rows[] = {
        {"self", -1, {self}, true},
        {"other", -2, {other}, true},
        {"global", -5, {}, true},
        {"every instance of an object", 3, {self, third}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string code = std::string("store_") + row.name;
        BytecodeWriter w;
        w.Call("test_make_text", 0);
        w.PopVar("t", row.selector, kRef);
        w.PushInt(0);
        image.Add(code, w);
    }
    image.Load();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VMValue v = Run(std::string("store_") + row.name, self, other);
        FreeValue(&v);
        std::vector<VariableNode*> stored;
        for (CInstance* c : row.holders) stored.push_back(TestWorld::Of(c)->vars.Find(Id("t")));
        if (row.holders.empty()) stored.push_back(Variable_Global_List()->Find(Id("t")));
        for (VariableNode* n : stored) {
            ASSERT_NE(n, nullptr);
            ASSERT_EQ(VMValue_Kind(n->value), VALUE_STRING);
            EXPECT_STREQ(n->value.str, "a text that a store takes as it is");
            EXPECT_EQ(n->value.str == g_madeText, row.taken);
        }
    }
}

TEST_F(VmVariablesTest, ArraysAndDup) {
    CInstance* self = world.Add(100001, 0);
    BytecodeWriter w;
    for (int k = 0; k < 2; ++k) { // self.arr[k] = 10 + k
        w.PushInt(10 + k);
        w.PushInt(k);
        w.PopVar("arr", -1, kInField, eVMT_Int);
    }
    w.PushInt(1);
    w.PushVar("arr", -1, kInField);
    w.PushInt(5);
    w.PushInt(6);
    w.Op(eOp_Dup, eVMT_Int, 0, 1); // 5 6 5 6
    for (int k = 0; k < 3; ++k) w.Op(eOp_Add, eVMT_Int, eVMT_Int);
    w.Op(eOp_Add, eVMT_Int, eVMT_Variable);
    // the exchange form of pop swaps the two top ints: 1 - 3 becomes 3 - 1
    w.PushInt(1);
    w.PushInt(3);
    w.Op(eOp_Pop, eVMT_Error, eVMT_Int, 0x0001);
    w.Op(eOp_Sub, eVMT_Int, eVMT_Int);
    w.Op(eOp_Add, eVMT_Int, eVMT_Variable);
    image.Add("main", w);
    image.Load();
    VMValue v = Run("main", self);
    EXPECT_EQ(ValueToString(v), "35"); // arr[1] + 22 + 2
}

TEST_F(VmVariablesTest, AccessErrorTexts) {
    Variable_BuiltIn_Clear();
    Variable_BuiltIn_Add("ro_value", ReadOnlyGet, nullptr);
    CInstance* self = world.Add(100001, 0);
    BytecodeWriter index, readOnly, invalid, check;
    for (int k = 0; k < 2; ++k) {
        index.PushInt(k);
        index.PushInt(k);
        index.PopVar("arr", -1, kInField, eVMT_Int);
    }
    index.PushInt(2);
    index.PushVar("arr", -1, kInField);
    PopInt(readOnly, 1, "ro_value", -1);
    PopInt(invalid, 1, "a", -3);
    image.Add("index", index);
    image.Add("readonly", readOnly);
    image.Add("invalid", invalid);
    check.PushInt(32000);
    check.Word(EncodeInstruction(eOp_Break, eVMT_Error, eVMT_Error, kBreakCheckIndex));
    image.Add("check", check);
    image.Load();
    // (a death test may run in a fresh process, where user variable ids start anew)
    std::string arr = "-1\\.arr\\(1000[0-9][0-9],2\\)";
    EXPECT_EXIT(Run("index", self), testing::ExitedWithCode(kFatalErrorExitCode),
                "Push :: Execution Error - Variable Index \\[0,2\\] out of range \\[1,2\\] - " + arr);
    EXPECT_EXIT(Run("readonly", self), testing::ExitedWithCode(kFatalErrorExitCode),
                "Pop :: Execution Error - Variable set failed ro_value - read only variable\\?");
    EXPECT_EXIT(Run("invalid", self), testing::ExitedWithCode(kFatalErrorExitCode),
                "Pop :: Execution Error - Variable references invalid object \\(-3\\)\\.a");
    EXPECT_EXIT(Run("check", self), testing::ExitedWithCode(kFatalErrorExitCode),
                "Array index must be < 32000");
}

} // namespace
