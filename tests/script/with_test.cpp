// The with statement in the virtual machine: visiting order by the number of instances, leaving
// early, nesting across script calls, and the selectors it refuses.
#include "script/with.h"
#include "source_fixture.h"

namespace {

class WithTest : public SourceTest {
protected:
    void SetUp() override {
        SourceTest::SetUp();
        UseMachine(true);
        ASSERT_TRUE(LoadScripts({{"visit", "with (all) n += 1; return tag"}}));
    }
};

TEST_F(WithTest, OrderFollowsTheNumberOfInstances) {
    world.dead = {100003, 100004, 100005}; // the room holds A (tag 1) and B (tag 2)
    EXPECT_EQ(Run("with (all) out(tag)"), "1|2");
    EXPECT_EQ(Run("with (all) { out(tag); break } out(tag, other.tag)"), "1|1 2");
    EXPECT_EQ(Run("with (all) { if (tag == 1) continue; out(tag) } out(tag, other.tag)"), "2|1 2");
    world.dead = {100004, 100005}; // A, B, C
    EXPECT_EQ(Run("with (all) out(tag)"), "3|2|1");
    EXPECT_EQ(Run("with (all) { out(tag); break } out(tag, other.tag)"), "3|1 2");
}

TEST_F(WithTest, RecordsSurviveScriptCalls) {
    // Each outer pass calls a script that runs its own with over all five instances.
    EXPECT_EQ(Run("with (2) out(tag, visit()); out(tag, (100001).n, (100005).n)"), "5 5|4 4|3 3|1 3 3");
    // A repeat counter and a with record below a switch value, left by continue and break.
    EXPECT_EQ(Run("global.k = 0; repeat (2) with (2) { switch (tag) { case 5: continue; case 4: break; } "
                  "global.k += 1 } "
                  "out(global.k)"),
              "4");
}

TEST_F(WithTest, RecordsOfBlocksLeftByReturnOrExitAreDropped) {
    ASSERT_TRUE(LoadScripts({{"first", "with (all) return tag"}, {"stop", "with (all) exit"}}));
    EXPECT_EQ(Run("out(first(), stop()); with (all) { with (2) exit }"), "5 0");
    EXPECT_EQ(With_OpenRecords(), 0);
}

// popenv reads nothing from the stack that pushenv did not put there: bytecode that ends a with it
// never started, or shifts the stack inside one, stops with an error instead of following a pointer.
TEST_F(VmTest, WithExitTrustsNothingOnTheStack) {
    With_Install();
    BytecodeWriter alone;
    alone.PushShort(1);
    alone.Word(EncodeBranch(eOp_PopEnv, -1));
    image.Add("alone", alone);
    BytecodeWriter shifted;
    shifted.PushShort(-3);
    shifted.Branch(eOp_PushEnv, "exit");
    shifted.Label("body");
    shifted.PushLong(0x123456789);
    shifted.Label("exit");
    shifted.Branch(eOp_PopEnv, "body");
    image.Add("shifted", shifted);
    image.Load();
    for (int id : {100001, 100002, 100003}) world.Add(id, 0); // instances left to visit at the popenv
    for (const char* name : {"alone", "shifted"}) {
        SCOPED_TRACE(name);
        EXPECT_EXIT(Run(name), [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
                    "popenv without a matching pushenv");
    }
}

TEST_F(WithTest, LocalAndGlobalAreRefused) {
    EXPECT_DEATH(Run("with (-7) out(1)"), "Cannot use local in with statement");
    EXPECT_DEATH(Run("with (global) out(1)"), "Cannot use global in with statement");
}

} // namespace
