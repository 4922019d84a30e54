#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "script/locals.h"
#include "script/variables.h"

namespace {

constexpr uint32_t kPlain = kVarRefNoIndex | kVarRefSelectorInField;

void Put(std::vector<uint8_t>& code, uint32_t word) {
    for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(word >> (8 * i)));
}
void Access(std::vector<uint8_t>& code, uint8_t op, int16_t selector, uint32_t ref) {
    Put(code, EncodeInstruction(op, eVMT_Variable, eVMT_Variable, static_cast<uint16_t>(selector)));
    Put(code, ref);
}

// What a variable list holds, in the order its readers see.
std::vector<std::pair<int, double>> Seen(const CVariableList& list) {
    std::vector<std::pair<int, double>> seen;
    list.ForEach([&](const VariableNode* n) { seen.push_back({n->id, n->value.val}); });
    return seen;
}

TEST(LocalsTest, LayoutNamesWhatAPushOrPopCanReachAsALocal) {
    std::vector<uint8_t> code;
    Access(code, eOp_Push, -7, EncodeVarRef(100001, kPlain));
    Access(code, eOp_Push, -8, EncodeVarRef(100002, kPlain));
    Access(code, eOp_Push, -1, EncodeVarRef(100003, kPlain));          // self
    Access(code, eOp_Pop, -7, EncodeVarRef(100004, kPlain));
    Access(code, eOp_Pop, 0, EncodeVarRef(100005, 0));                  // selector on the stack
    Access(code, eOp_Push, -5, EncodeVarRef(100006, kPlain));          // global
    Access(code, eOp_Push, -7, EncodeVarRef(100001, kPlain));          // named twice, one slot
    Put(code, EncodeInstruction(eOp_Push, eVMT_Int) | (uint32_t(kOpOperandFlag) << 24));
    Put(code, EncodeVarRef(100007, kPlain)); // an integer operand that looks like a reference
    Put(code, EncodeInstruction(eOp_Ret, eVMT_Variable));

    std::unique_ptr<LocalLayout> layout(Locals_MakeLayout(code.data(), static_cast<int>(code.size())));
    EXPECT_EQ(layout->ids, (std::vector<int32_t>{100001, 100002, 100004, 100005}));
    for (int slot = 0; slot < layout->Count(); ++slot) EXPECT_EQ(layout->SlotOf(layout->ids[slot]), slot);
    for (int id : {100003, 100006, 100007, 0}) EXPECT_EQ(layout->SlotOf(id), -1) << id;
}

// The view is the list the locals would have made: same nodes, same order, buckets shared by ids
// 64 apart, locals the layout does not name (kept aside) among them; for a block that names no locals
// (it takes no cells) every local is kept aside.
TEST(LocalsTest, ViewIsTheListInTheOrderItWouldHaveGrown) {
    for (int named : {4, 0}) {
        std::vector<uint8_t> code;
        for (int id : {100001, 100065, 100002, 100129})
            if (named) Access(code, eOp_Pop, -7, EncodeVarRef(id, kPlain));
        Put(code, EncodeInstruction(eOp_Ret, eVMT_Variable));
        std::unique_ptr<LocalLayout> layout(Locals_MakeLayout(code.data(), static_cast<int>(code.size())));
        ASSERT_EQ(layout->Count(), named);
        int cellsBefore = Locals_CellsInUse();

        const std::vector<std::pair<int, double>> writes = {
            {100065, 1}, {100002, 2}, {100193, 3}, {100001, 4}, {100065, 5}, {100129, 6}, {100003, 7},
        };
        LocalFrame frame;
        ASSERT_TRUE(frame.Open(layout.get()));
        EXPECT_EQ(Locals_CellsInUse(), cellsBefore + named);
        CVariableList reference;
        for (auto [id, d] : writes) {
            VMValue v = MakeReal(d);
            frame.Set(id, kNoArrayIndex, &v);
            reference.Set(id, kNoArrayIndex, &v);
        }
        EXPECT_EQ(frame.Count(), reference.Count());
        EXPECT_EQ(Seen(*frame.View()), Seen(reference));
        EXPECT_EQ(Seen(*frame.View()), Seen(reference)); // built again, not added to

        // A string is seen in place and stays the cell's own after the view is dropped.
        VMValue text = MakeString("abc");
        frame.Set(100002, kNoArrayIndex, &text);
        FreeValue(&text);
        CVariableList* view = frame.View();
        VariableNode* node = view->Find(100002);
        ASSERT_TRUE(node && node->value.kind == VALUE_STRING);
        EXPECT_STREQ(node->value.str, "abc");
        VMValue out{};
        EXPECT_TRUE(frame.Get(100002, kNoArrayIndex, &out));
        EXPECT_STREQ(out.str, "abc");
        FreeValue(&out);

        frame.Close();
        EXPECT_EQ(Locals_CellsInUse(), cellsBefore);
        ASSERT_TRUE(frame.Open(layout.get()));
        EXPECT_EQ(frame.Count(), 0);
        EXPECT_EQ(frame.Find(100001), nullptr);
        EXPECT_EQ(frame.Find(100193), nullptr);
        EXPECT_EQ(frame.View()->Count(), 0);
        frame.Close();

        // Closed, the frame holds nothing for a block that names no locals either.
        const LocalLayout* none = nullptr;
        for (const LocalLayout* next : {none, static_cast<const LocalLayout*>(layout.get())}) {
            if (next && named) continue;
            ASSERT_TRUE(frame.Open(next));
            EXPECT_EQ(frame.Cells(), nullptr);
            EXPECT_EQ(frame.Count(), 0);
            EXPECT_EQ(frame.Find(100193), nullptr);
            EXPECT_EQ(frame.View()->Count(), 0);
            frame.Close();
        }
        EXPECT_EQ(Locals_CellsInUse(), cellsBefore);
    }
}

// A local that does not exist reads as the list reads a variable it does not hold.
TEST(LocalsTest, MissingLocalReadsAsTheListWould) {
    LocalFrame frame;
    ASSERT_TRUE(frame.Open(nullptr));
    CVariableList none;
    for (bool strict : {false, true}) {
        Variable_SetUnsetReadError(strict);
        VMValue a = MakeUndefined(), b = MakeUndefined();
        bool okA = frame.Get(100001, kNoArrayIndex, &a), okB = none.Get(100001, kNoArrayIndex, &b);
        EXPECT_EQ(okA, okB);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.val, b.val);
    }
    Variable_SetUnsetReadError(false);
    EXPECT_EQ(frame.Count(), 0);
    frame.Close();
}

} // namespace
