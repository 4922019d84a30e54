// A debugger's watch runs on the region of the value stack kept for it, below the game's runs; a script
// run that fails inside one answers "ERROR", as the tree interpreter's runs do.
#include <gtest/gtest.h>

#include <memory>

#include "script/with.h"
#include "source_fixture.h"

namespace {

struct StackSpan {
    const uint8_t* base = nullptr;
    int size = 0;
};

std::vector<std::unique_ptr<CCode>>& WatchCodes() {
    static std::vector<std::unique_ptr<CCode>> codes;
    return codes;
}
std::vector<StackSpan>& GameSpans() {
    static std::vector<StackSpan> spans;
    return spans;
}
std::vector<StackSpan>& WatchSpans() {
    static std::vector<StackSpan> spans;
    return spans;
}

StackSpan Current() { return {g_CurrentContext->stackBase, g_CurrentContext->stackSize}; }

// watch(n): runs prepared watch code n as the debugger does (the game's run paused in this call);
// answers "ok" or "failed".
void WatchBuiltin(VMValue& result, CInstance* self, CInstance* other, int, VMValue* args) {
    GameSpans().push_back(Current());
    CCode* code = WatchCodes()[static_cast<size_t>(args[0].val)].get();
    bool savedMode = g_WatchEvaluation;
    g_WatchEvaluation = true;
    g_ErrorRaised = false;
    VMValue ignored = MakeReal(0);
    RunBytecode("watch", self, other, code->m_pVM, &ignored, nullptr, nullptr);
    FreeValue(&ignored);
    bool failed = g_ErrorRaised;
    g_ErrorRaised = false;
    g_WatchEvaluation = savedMode;
    result = MakeString(failed ? "failed" : "ok");
}

void ProbeBuiltin(VMValue&, CInstance*, CInstance*, int, VMValue*) { WatchSpans().push_back(Current()); }

} // namespace

// The watch's runs lie wholly below the paused game's stack: the values the game has pushed and
// its with-block survive a watch that opens a with-block of its own, and one that overflows its
// stack inside a with-block only fails.
TEST_F(SourceTest, AWatchRunsOnAStackOfItsOwn) {
    UseMachine(true);
    int id;
    if (!FindFunction("watch", &id)) RegisterBuiltinFunction("watch", WatchBuiltin, 1);
    if (!FindFunction("probe", &id)) RegisterBuiltinFunction("probe", ProbeBuiltin, 0);
    ASSERT_TRUE(LoadScripts({{"scr_deep", "return scr_deep(argument0 + 1) + 1;"}}));
    WatchCodes().clear();
    GameSpans().clear();
    WatchSpans().clear();
    for (const char* text : {"with (all) probe();", "with (all) scr_deep(0);"}) {
        WatchCodes().emplace_back(CCode::FromSource(text, false));
        ASSERT_TRUE(WatchCodes().back()->Compile("watch")) << Code_ErrorText;
    }

    std::string expected; // with visits the newest instance first
    for (int k = 5; k >= 1; --k) expected += std::string(k < 5 ? "|" : "") + "a " + std::to_string(k) + " ok b";
    for (int k = 5; k >= 1; --k) expected += "|" + std::to_string(k) + " failed";
    EXPECT_EQ(Run("with (all) out(\"a\", tag, watch(0), \"b\"); with (all) out(tag, watch(1));"), expected);
    EXPECT_TRUE(lastOk);
    EXPECT_EQ(With_OpenRecords(), 0);

    ASSERT_EQ(GameSpans().size(), 10u);
    ASSERT_EQ(WatchSpans().size(), 25u);
    for (const StackSpan& w : WatchSpans()) {
        EXPECT_LE(w.size, kVMWatchStackBytes);
        for (const StackSpan& g : GameSpans()) EXPECT_LE(w.base + w.size, g.base);
    }
    WatchCodes().clear();
}

// The runner answers a script's value, or, for a run that fails where the failure returns (a watch,
// in the machine), "ERROR" and the error text named by the script; both engines alike.
TEST_F(SourceTest, AScriptRunAnswersItsValueOrErrorInBothEngines) {
    for (bool vm : {false, true}) {
        SCOPED_TRACE(vm ? "machine" : "tree");
        UseMachine(vm);
        ASSERT_TRUE(LoadScripts({{"seven", "return argument0 + 6"}, {"bad", "var d; d = 0; return 5 div d"}}));
        VMValue one = MakeReal(1);
        VMValue result = MakeReal(0);
        EXPECT_TRUE(Script_Execute(Script_Find("seven"), self, other, 1, &result, &one));
        EXPECT_EQ(ValueToString(result), "7");
        g_WatchEvaluation = vm;
        EXPECT_FALSE(Script_Execute(Script_Find("bad"), self, other, 0, &result, nullptr));
        g_WatchEvaluation = false;
        EXPECT_EQ(ValueToString(result), "ERROR");
        EXPECT_EQ(std::string(Code_ErrorText ? Code_ErrorText : "").rfind("In script bad:\n", 0), 0u) << Code_ErrorText;
        FreeValue(&result);
        g_ErrorRaised = false;
    }
}
