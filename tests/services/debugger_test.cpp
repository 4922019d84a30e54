// The remote debugger's protocol answered over a socket pair: pages, buffers, arrays, writes and
// hostile packets, without a running game.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
#define QV_TEST_ASAN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_TEST_ASAN_ALLOCATOR 1
#endif
#endif
#if defined(QV_TEST_ASAN_ALLOCATOR)
extern "C" size_t __sanitizer_get_current_allocated_bytes(); // GCC ships no header for it
#endif

#include "../bindings/physics_family.h"
#include "data/buffer.h"
#include "data/ds_grid.h"
#include "data/ds_list.h"
#include "data/ds_pool.h"
#include "fake_ide.h"
#include "foundation/command_line.h"
#include "foundation/console.h"
#include "foundation/process.h"
#include "runtime/instance.h"
#include "bindings/registry.h"
#include "script/bytecode.h"
#include "script/code.h"
#include "script/generator.h"
#include "script/variables.h"
#include "services/debugger.h"
#include "services/debugger_internal.h"
#include "services/network.h"
#include "test_support.h"

namespace {

// The engine's end of a connection and the IDE's.
struct Link {
    Link() {
        NetHandle a, b;
        EXPECT_TRUE(Net_Pair(&a, &b));
        engine = new nbSocket(a, 0, false);
        ide = new FakeIde(b);
        ide->SetTimeout(2000);
    }
    ~Link() {
        delete ide;
        delete engine;
    }
    // Sends one IDE packet to the engine and reads the reply (false: none).
    bool Ask(uint32_t command, const IdeFields& fields, IdeReader* reply) {
        IdeFields p;
        p.U32(0xBE11C0DEu).U32(44).U32(static_cast<uint32_t>(16 + fields.bytes.size())).U32(command).Raw(fields.bytes);
        return AskRaw(p.bytes, reply);
    }
    bool AskRaw(const std::vector<uint8_t>& packet, IdeReader* reply) {
        ProcessDebugPacket(engine, packet.data(), packet.size());
        ide->SetTimeout(200);
        bool got = ide->Reply(reply);
        if (got) {
            EXPECT_EQ(reply->U32(), 0xBE11C0DEu);
            EXPECT_EQ(reply->U32(), reply->bytes.size());
            reply->U32(); // the command
        }
        return got;
    }
    nbSocket* engine;
    FakeIde* ide;
};

struct Page {
    uint32_t total, count;
    std::vector<double> items;
};

// One page request of kind, handle, first; reals only.
Page AskPage(Link& link, int kind, int handle, int first) {
    IdeReader r;
    EXPECT_TRUE(link.Ask(12, IdeFields().U32(1).U32(kind).S32(handle).S32(first), &r));
    Page page{};
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(kind));
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(handle));
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(first < 0 ? 0 : first));
    page.total = r.U32();
    page.count = r.U32();
    for (uint32_t i = 0; i < page.count && page.count <= 50 && !r.bad; ++i) {
        EXPECT_EQ(r.U32(), 0u);
        page.items.push_back(r.F64());
    }
    EXPECT_FALSE(r.bad);
    return page;
}

class DebuggerProtocol : public testing::Test {
protected:
    // A watch's time budget is wall time: on a loaded machine under the thread sanitizer even a short
    // watch can outlast the game's second. Only the test of the budget itself spends it.
    void SetUp() override { g_DebugWatchBudgetUs = 60 * kDebugWatchBudgetUs; }
    void TearDown() override {
        g_DebugWatchBudgetUs = kDebugWatchBudgetUs;
        g_DsListPool.Reset();
        g_DsStackPool.Reset();
        g_DsGridPool.Reset();
        DebugRef_Reset();
    }
    Link link;
};

TEST(DebuggerReply, BlocksArePaddedToFourAndTagsTravelReversed) {
    DebugReply r;
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    r.WriteBlock(ten, 10);
    EXPECT_EQ(r.bytes.size(), 4u + 12u);
    EXPECT_EQ(r.bytes[14], 0);
    EXPECT_EQ(r.bytes[15], 0);
    r.Clear();
    r.WriteBlock(ten, 8);
    EXPECT_EQ(r.bytes.size(), 12u);
    r.Clear();
    r.WriteString(nullptr);
    EXPECT_EQ(std::string(r.bytes.begin() + 4, r.bytes.end() - 1), "<null>");
}

// An instance record as the IDE reads it: fields of four bytes numbered from 1.
struct InstanceRecord {
    explicit InstanceRecord(CInstance* inst) { Debug_WriteInstance(&reply, inst); }
    template <typename T> T At(int field) const {
        T v{};
        if (4 * static_cast<size_t>(field) <= reply.bytes.size())
            std::memcpy(&v, reply.bytes.data() + 4 * (field - 1), 4);
        return v;
    }
    uint32_t Word(int field) const { return At<uint32_t>(field); }
    float Real(int field) const { return At<float>(field); }
    DebugReply reply;
};

// The instance record: 79 fixed fields, then the variables. No sprite, no physics body and no
// timeline: their places are zeros and -1s.
TEST(DebuggerRecords, InstanceFieldsInOrder) {
    auto* inst = new CInstance(10, 20, 100007, 3, false);
    inst->i_direction = 90;
    inst->i_depth = -5;
    inst->i_visible = true;
    inst->i_persistent = true;
    inst->SetAlarm(0, 5);
    inst->i_imageblend = 0x00FF00;
    inst->i_timelinespeed = 2;
    InstanceRecord r(inst);
    delete inst;
    ASSERT_EQ(r.reply.bytes.size(), 80u * 4);
    const std::pair<int, uint32_t> words[] = {
        {1, 100007},     {2, 3},  {14, 0xFFFFFFFF}, {17, 0x00FF00}, {23, 5},          {24, 0xFFFFFFFF},
        {34, 0xFFFFFFFF}, {35, 0xFFFFFFFF}, {44, 1}, {46, 1},       {47, 0xFFFFFFFF}, {48, 0},
        {75, 0xFFFFFFFF}, {76, 0}, {80, 0}};
    for (auto [field, bits] : words) EXPECT_EQ(r.Word(field), bits) << "field " << field;
    const std::pair<int, float> reals[] = {{3, 10}, {4, 20}, {5, 90}, {8, 270}, {21, 1}, {22, 1}, {42, 10},
                                           {43, 20}, {45, -5}, {77, 2}};
    for (auto [field, value] : reals) EXPECT_EQ(r.Real(field), value) << "field " << field;
    for (int field = 53; field <= 74; ++field) EXPECT_EQ(r.Word(field), 0u) << "field " << field;
}

} // namespace

namespace physics_test {

// The record's physics block carries the body as the phy_ variables give it.
// A list copy's nested cell shows the original's kind word: that the copy does not own the nested
// list is the engine's own business.
TEST(DebuggerRecords, ACopiedNestedCellShowsTheOriginalsKindWord) {
    CDS_List original, copy;
    VMValue handle = MakeReal(100000); // names no list
    original.Add(&handle);
    original.FindValue(0)->kind |= DsListFlag;
    copy.Copy(&original);
    for (CDS_List* list : {&original, &copy}) {
        DebugReply record;
        Debug_WriteValue(&record, list->FindValue(0));
        uint32_t kind = 0;
        std::memcpy(&kind, record.bytes.data(), 4);
        EXPECT_EQ(kind, VALUE_REAL | DsListFlag);
    }
}

TEST_F(PhysicsFamily, TheDebuggerInstanceRecordCarriesTheBody) {
    FilledHooks hooks; // the debugger reads bodies through the phy_ variables' readers
    CInstance* crate = Crate(100, 50);
    ASSERT_TRUE(Put(SetPhyBullet, crate, 1));
    InstanceRecord r(crate);
    const std::pair<int, uint32_t> flags[] = {{57, 1}, {58, 0}, {67, 1}, {70, 1}, {71, 0}, {74, 0}};
    for (auto [field, bits] : flags) EXPECT_EQ(r.Word(field), bits) << "field " << field;
    const std::pair<int, Getter> reals[] = {{64, GetPhyPositionX}, {65, GetPhyPositionY}, {72, GetPhyInertia},
                                            {73, GetPhyMass}};
    for (auto [field, get] : reals)
        EXPECT_FLOAT_EQ(r.Real(field), static_cast<float>(Get(get, crate))) << "field " << field;
    EXPECT_FLOAT_EQ(r.Real(64), 100);
    EXPECT_GT(r.Real(73), 0);
}

} // namespace physics_test

namespace {

TEST_F(DebuggerProtocol, ListStackAndGridPages) {
    auto* list = new CDS_List();
    for (int i = 0; i < 120; ++i) {
        VMValue v = MakeReal(i);
        list->Add(&v);
    }
    int l = g_DsListPool.Insert(list);
    Page p = AskPage(link, 0, l, 100);
    EXPECT_EQ(p.total, 120u);
    ASSERT_EQ(p.count, 20u);
    EXPECT_EQ(p.items.front(), 100);
    EXPECT_EQ(p.items.back(), 119);
    p = AskPage(link, 0, l, -1);
    EXPECT_EQ(p.total, 120u);
    EXPECT_EQ(p.count, 0u);
    p = AskPage(link, 0, l, 500); // past the end: a negative count and no item
    EXPECT_EQ(static_cast<int32_t>(p.count), 120 - 500);
    EXPECT_TRUE(p.items.empty());

    auto* stack = new CDS_Stack();
    for (int i = 1; i <= 3; ++i) {
        VMValue v = MakeReal(i);
        stack->Push(&v);
    }
    int s = g_DsStackPool.Insert(stack);
    EXPECT_EQ(AskPage(link, 2, s, 0).items, (std::vector<double>{3, 2, 1}));

    // Grids: 10 x 10 whole, 30 x 30 none, a column at or past the width none.
    struct Case {
        int w, h, first;
        uint32_t columns;
    } cases[] = {{10, 10, -1, 10}, {30, 30, -1, 0}, {30, 30, 30, 0}, {30, 30, 5, 1}, {4, 4, -7, 4}};
    for (const Case& c : cases) {
        int g = g_DsGridPool.Insert(new CDS_Grid(c.w, c.h));
        IdeReader r;
        ASSERT_TRUE(link.Ask(12, IdeFields().U32(1).U32(5).S32(g).S32(c.first), &r));
        r.pos += 16;
        EXPECT_EQ(r.U32(), static_cast<uint32_t>(c.w));
        EXPECT_EQ(r.U32(), static_cast<uint32_t>(c.h));
        EXPECT_EQ(r.U32(), c.columns) << c.w << " " << c.first;
        EXPECT_EQ(r.Left(), c.columns * c.h * 12u);
    }

    // Unknown handles and kinds.
    IdeReader r;
    ASSERT_TRUE(link.Ask(12, IdeFields().U32(2).U32(0).S32(9999).S32(0).U32(9).S32(0).S32(0), &r));
    r.pos += 16;
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(r.U32(), 9u);
    r.pos += 8;
    EXPECT_EQ(r.Left(), 0u);
}

TEST_F(DebuggerProtocol, WritesChangeOnlyItemsInRange) {
    auto* list = new CDS_List();
    VMValue zero = MakeReal(0);
    list->Add(&zero);
    int l = g_DsListPool.Insert(list);
    int g = g_DsGridPool.Insert(new CDS_Grid(2, 2));
    struct Case {
        int kind, handle, index, y;
        uint32_t stored;
    } cases[] = {{0, l, 0, 0, 1}, {0, l, 1, 0, 0}, {0, l, -1, 0, 0}, {5, g, 1, 1, 1},
                 {5, g, 2, 0, 0}, {5, g, 0, -1, 0}, {3, 77, 0, 0, 0}};
    for (const Case& c : cases) {
        IdeReader r;
        ASSERT_TRUE(link.Ask(16, IdeFields().U32(c.kind).S32(c.handle).S32(c.index).S32(c.y).U32(0).F64(42), &r));
        EXPECT_EQ(r.U32(), c.stored) << c.kind << " " << c.index << " " << c.y;
    }
    EXPECT_EQ(list->FindValue(0)->val, 42);
    EXPECT_EQ(g_DsGridPool.Get(g)->GetCell(1, 1)->val, 42);
    IdeReader r;
    ASSERT_TRUE(link.Ask(16, IdeFields().U32(0).S32(l).S32(0).S32(0).U32(1).Str("text"), &r));
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_STREQ(list->FindValue(0)->str, "text");
}

TEST_F(DebuggerProtocol, BufferPagesAndArrayRows) {
    int b = CreateBuffer(3000, eBuffer_Fixed, 1);
    Buffer_Get(b)->m_pData[2048] = 0x5A;
    IdeReader r;
    ASSERT_TRUE(link.Ask(15, IdeFields().S32(2).S32(b).U32(7).S32(12345).U32(0), &r));
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(b));
    EXPECT_EQ(r.U32(), 3000u);
    r.pos += 12; // kind, alignment, position
    EXPECT_EQ(r.U32(), 2048u);
    EXPECT_EQ(r.U32(), 952u);
    EXPECT_EQ(r.bytes[r.pos], 0x5A);
    r.pos += 952;
    EXPECT_EQ(r.U32(), 12345u);
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(r.Left(), 0u);
    Buffer_Delete(b);

    // An array of 12 rows: its reference comes from a value record. (The start-up's hooks end the
    // reference of a freed array.)
    FilledHooks hooks;
    VMValue array{};
    array.kind = VALUE_UNDEFINED;
    VMValue one = MakeReal(1);
    for (int row = 0; row < 12; ++row) ScriptArray_SetElement(&array, &one, row * kArrayRowStride);
    DebugReply record;
    Debug_WriteValue(&record, &array);
    uint64_t ref = 0;
    std::memcpy(&ref, record.bytes.data() + 4, 8);
    struct Case {
        uint64_t ref;
        int first;
        uint32_t rows, start, sent;
    } cases[] = {{ref, -1, 12, 0, 0}, {ref, 0, 12, 0, 10}, {ref, 10, 12, 10, 2}, {ref, 40, 12, 40, 0},
                 {ref + 1, 0, 0, 0, 0}, {0x12345678, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(link.Ask(11, IdeFields().U32(1).U64(c.ref).S32(c.first), &r));
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.U64(), c.ref);
        EXPECT_EQ(r.U32(), c.rows);
        EXPECT_EQ(r.U32(), c.start);
        EXPECT_EQ(r.U32(), c.sent) << c.first;
    }
    // Once freed, the reference names nothing.
    FreeValue(&array);
    ASSERT_TRUE(link.Ask(11, IdeFields().U32(1).U64(ref).S32(0), &r));
    r.pos += 12;
    EXPECT_EQ(r.U32(), 0u);
}

TEST_F(DebuggerProtocol, HostilePacketsAnswerNothing) {
    auto header = [](uint32_t length, uint32_t command) {
        return IdeFields().U32(0xBE11C0DEu).U32(44).U32(length).U32(command);
    };
    std::vector<std::vector<uint8_t>> packets = {
        header(0, 1).bytes,                       // length 0
        header(11, 1).bytes,                      // shorter than its own header
        header(0x80000000u, 1).bytes,             // a length nobody sent
        header(20, 1).U32(7).bytes,               // a status cut short
        header(16, 99).bytes,                     // an unknown command
        header(20, 12).U32(1000000).bytes,        // a page count with no pages
        header(24, 18).S32(1).S32(1).bytes,       // a batch whose status has no fields
        header(28, 9).U32(1).U32(5).U32(99).bytes // a watch whose string runs past the end
    };
    for (const auto& p : packets) {
        IdeReader r;
        EXPECT_FALSE(link.AskRaw(p, &r)) << p.size();
    }
    // A well-formed request still answers afterwards.
    IdeReader r;
    EXPECT_TRUE(link.Ask(1, IdeFields().U32(5).S32(0), &r));
}

// Lines printed on another thread (an audio group's loader says what it decodes) while the IDE asks
// for the status reach the IDE once each, whole and in order.
TEST_F(DebuggerProtocol, ConsoleLinesFromAnotherThreadReachTheStatusOnce) {
    constexpr int kLines = 300;
    std::string forwarded;
    auto status = [&] {
        IdeReader r;
        ASSERT_TRUE(link.Ask(1, IdeFields().U32(5).S32(0), &r));
        r.pos += 4 + 4 + 4 + 4 + 8; // paused, echo, frame rate, heap, 0
        forwarded += r.Str();
        EXPECT_FALSE(r.bad);
    };
    g_ConsoleForward = Debug_ForwardConsole;
    CaptureStdout([&] {
        std::atomic<bool> done{false};
        std::thread printer([&] {
            for (int i = 0; i < kLines; ++i) g_MainConsole->Output("Decoding ogg %d\n", i);
            done = true;
        });
        while (!done) status();
        printer.join();
        status();
    });
    g_ConsoleForward = nullptr;
    std::vector<std::string> lines, expected;
    for (size_t at = 0, end; (end = forwarded.find('\n', at)) != std::string::npos; at = end + 1)
        if (forwarded.compare(at, 12, "Decoding ogg") == 0) lines.push_back(forwarded.substr(at, end - at));
    for (int i = 0; i < kLines; ++i) expected.push_back("Decoding ogg " + std::to_string(i));
    EXPECT_EQ(lines, expected);
}

// One watch of a watch request: its id, a name, its code words, and no variable, function or string
// patches.
void WriteWatch(IdeFields& f, uint32_t id, const std::vector<uint32_t>& words) {
    IdeFields code;
    for (uint32_t w : words) code.U32(w);
    f.U32(id).Str("watch").U32(static_cast<uint32_t>(code.bytes.size())).Raw(code.bytes);
    f.U32(0).U32(0).U32(0).U32(0);
}

// A watch whose code loops forever answers as a failing watch once its time is spent; the watch
// behind it in the same request gets the whole budget again, and neither the game nor the next command
// sees the time limit afterwards.
TEST_F(DebuggerProtocol, AWatchThatLoopsForeverFailsAndTheGameGoesOn) {
    g_DebugWatchBudgetUs = 3 * kDebugWatchBudgetUs;
    IdeFields f;
    f.U32(2);
    WriteWatch(f, 1, {0xB7000000u});                       // b to itself
    WriteWatch(f, 2, {kPushShortBase | 7u, 0x03520000u}); // push 7, as a value
    IdeReader r;
    ASSERT_TRUE(link.Ask(9, f, &r));
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 1u); // a string
    EXPECT_EQ(r.Str(), "Unable to evaluate");
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.F64(), 7.0);
    EXPECT_FALSE(Entry_QuitRequested());
    EXPECT_TRUE(link.Ask(1, IdeFields().U32(5).S32(0), &r));
}

// The bytes the process's allocator has handed out and not taken back.
size_t LiveHeapBytes() {
#if defined(QV_TEST_ASAN_ALLOCATOR)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// A watch that fails at an operator or a variable read gives back the strings its stack holds there,
// at every evaluation: the heap is as large after many of them as after the first.
TEST_F(DebuggerProtocol, FailingWatchesGiveBackWhatTheirStackHolds) {
    struct Case {
        const char* expression;
        const char* answer; // nullptr: the watch fails
    } cases[] = {
        {"chr(65) + (chr(66) - 1)", nullptr},              // an operator refuses a string
        {"chr(65) + (99).hp", nullptr},                     // a variable of no instance
        {"chr(65) + string(chr(66) - 1)", nullptr},         // inside a call's arguments
        {"chr(65) + chr(66) + -chr(67)", nullptr},          // an operator that works in place
        {"chr(65) + string(chr(66) < 1)", nullptr},         // a comparison
        {"chr(65) + chr(66)", "AB"},                        // beside a watch that answers
    };
    // The IDE sends what the engine's own compiler makes of the expression.
    CaptureStdout([] { InitQVLFunctions(); });
    const int machine = g_CommandLine.bytecodeMachine;
    g_CommandLine.bytecodeMachine = 1;
    Code_InstallCompiler();
    std::vector<std::vector<uint32_t>> compiled;
    for (const Case& c : cases) {
        CCode* code = CCode::FromSource(c.expression, true);
        std::vector<uint32_t> words;
        if (code->Compile("watch") && code->m_pVM) {
            words.resize(static_cast<size_t>(code->m_pVM->size) / 4);
            std::memcpy(words.data(), code->m_pVM->data, words.size() * 4);
        }
        delete code;
        compiled.push_back(words);
    }
    Code_SetCompiler(nullptr);
    g_CommandLine.bytecodeMachine = machine;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        const std::vector<uint32_t>& words = compiled[k];
        ASSERT_FALSE(words.empty()) << c.expression << ": " << Code_ErrorText;
        IdeFields f;
        f.U32(1);
        WriteWatch(f, 1, words);
        auto evaluate = [&](int times) {
            for (int i = 0; i < times; ++i) {
                IdeReader r;
                ASSERT_TRUE(link.Ask(9, f, &r)) << c.expression;
                r.pos += 8; // the count and the id
                EXPECT_EQ(r.U32(), 1u) << c.expression; // a string
                EXPECT_EQ(r.Str(), c.answer ? c.answer : "Unable to evaluate") << c.expression;
            }
        };
        evaluate(2); // the first evaluations may grow the debugger's own buffers
        size_t before = LiveHeapBytes();
        evaluate(200);
        size_t after = LiveHeapBytes();
        EXPECT_LT(after, before + 256) << c.expression << ": " << after - before << " bytes more";
    }
}

// A watch's answer is read as a value: code that ends with an int (or two) on top fails instead of
// handing back the stack's bytes as one.
TEST_F(DebuggerProtocol, AWatchThatEndsWithoutAValueFails) {
    IdeFields f;
    f.U32(3);
    WriteWatch(f, 1, {kPushShortBase | 7u});
    WriteWatch(f, 2, {kPushShortBase | 7u, kPushShortBase | 8u});
    WriteWatch(f, 3, {kPushShortBase | 7u, 0x03520000u});
    IdeReader r;
    ASSERT_TRUE(link.Ask(9, f, &r));
    EXPECT_EQ(r.U32(), 3u);
    for (uint32_t id : {1u, 2u}) {
        EXPECT_EQ(r.U32(), id);
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.Str(), "Unable to evaluate");
    }
    EXPECT_EQ(r.U32(), 3u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.F64(), 7.0);
}

// The names a watch packet patches in are looked up, never added: a name no code knows reads as a
// variable that was never set, and the process's names stay as they were however many the IDE sends.
TEST_F(DebuggerProtocol, WatchNamesAreLookedUpWithoutBeingAdded) {
    const uint32_t push = EncodeInstruction(eOp_Push, eVMT_Variable, 0, 0xFFFF); // self.<name>
    const uint32_t ref = EncodeVarRef(0, kVarRefSelectorInField | kVarRefNoIndex);
    const int names = Code_Variable_NameCount();
    IdeFields f;
    f.U32(40);
    for (uint32_t w = 0; w < 40; ++w) {
        f.U32(w).Str("watch").U32(8).U32(push).U32(ref);
        f.U32(1).Str("qv_never_named_" + std::to_string(w)).U32(1).U32(0); // the word at 0 + 4
        f.U32(0).U32(0).U32(0);
    }
    IdeReader r;
    ASSERT_TRUE(link.Ask(9, f, &r));
    EXPECT_EQ(r.U32(), 40u);
    for (uint32_t w = 0; w < 40; ++w) {
        EXPECT_EQ(r.U32(), w);
        EXPECT_EQ(r.U32(), 0u); // a real
        EXPECT_EQ(r.F64(), 0.0);
    }
    EXPECT_FALSE(r.bad);
    EXPECT_EQ(Code_Variable_NameCount(), names);
    EXPECT_EQ(Code_Variable_FindName("qv_never_named_0"), -1);
}

TEST_F(DebuggerProtocol, BreakpointsRefuseUnknownReferences) {
    uint8_t code[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t copy[8];
    std::memcpy(copy, code, 8);
    IdeReader r;
    // A raw address and references never handed out change nothing and answer nothing.
    IdeFields f;
    f.U32(3).U64(reinterpret_cast<uintptr_t>(code)).U32(1).U64(1ull << 32).U32(1).U64(~0ull).U32(1);
    EXPECT_FALSE(link.Ask(8, f, &r));
    VM_ArmBreakpoints();
    EXPECT_EQ(std::memcmp(code, copy, 8), 0);
    VM_DisarmBreakpoints();
}

} // namespace

namespace {

// A debugger server told to take one peer address drops every other at accept.
TEST(DebuggerServer, OnlyTheNamedPeerIsAccepted) {
    for (const char* only : {"127.0.0.2", "127.0.0.1"}) {
        nbServer server;
        server.m_onlyPeer = only;
        ASSERT_EQ(server.Open(0, 0, 1, true), 0);
        const int port = Net_LocalPort(server.m_listen->m_handle);
        FakeIde ide;
        bool accepted = false;
        std::thread peer([&] { accepted = ide.Connect(port, 1500); });
        for (int i = 0; i < 300 && server.m_clients.empty(); ++i) {
            server.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (int i = 0; i < 50; ++i) { // the hello, once accepted
            server.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        peer.join();
        EXPECT_EQ(accepted, std::string(only) == "127.0.0.1") << only;
        for (nbSocket* c : server.m_clients) delete c;
        server.m_clients.clear();
    }
}

} // namespace
