// The virtual machine on three workloads: a tight loop of additions, recursive calls (fib) and
// array fills. Code is assembled in the form the run-time generator writes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "script/assembler.h"
#include "script/binding.h"
#include "script/code.h"
#include "script/variables.h"
#include "script/vm.h"

namespace {

// Assembles bytecode by hand and times RunBytecode on it. The two loop workloads share
// CountedLoop, which wraps a body in counter code, and Run, which executes the bare bytes. The
// recursive one needs a callable script, so FibImage builds a complete image in memory and passes
// it through the loading calls before its entry code can run.
constexpr uint32_t kLocal = kVarRefSelectorInField | kVarRefNoIndex;
constexpr int16_t kLocals = -7;
const int kN = kUserVariableIdBase, kSum = kUserVariableIdBase + 1, kArr = kUserVariableIdBase + 2;

// Emits two words, the instruction and then the variable reference. valueType is the type of the
// value waiting on the stack.
void PopLocal(BytecodeWriter& w, int id, int valueType) {
    w.Op(eOp_Pop, eVMT_Variable, valueType, static_cast<uint16_t>(kLocals));
    w.Word(EncodeVarRef(id, kLocal));
}
void PushLocal(BytecodeWriter& w, int id) { w.PushVarId(EncodeVarRef(id, kLocal), kLocals); }

// n = 0; do { body; n += 1 } while (n < count)
template <typename Body> BytecodeWriter CountedLoop(int count, Body body) {
    BytecodeWriter w;
    w.PushInt(0);
    PopLocal(w, kN, eVMT_Int);
    w.Label("loop");
    body(w);
    PushLocal(w, kN);
    w.PushInt(1);
    w.Op(eOp_Add, eVMT_Int, eVMT_Variable);
    // One copy is stored in n, the other stays for the comparison with count.
    w.Op(eOp_Dup, eVMT_Variable);
    PopLocal(w, kN, eVMT_Variable);
    w.PushInt(count);
    w.Op(eOp_Slt, eVMT_Int, eVMT_Variable);
    w.Branch(eOp_Bt, "loop");
    w.Finish();
    return w;
}

void Run(BytecodeWriter& w) {
    VMBuffer code(w.bytes.data(), static_cast<int>(w.bytes.size()));
    RunBytecode("bench", nullptr, nullptr, &code, nullptr, nullptr, nullptr);
}

void BM_AddLoop(benchmark::State& state) {
    const int count = 10000000;
    BytecodeWriter w = CountedLoop(count, [](BytecodeWriter& b) {
        PushLocal(b, kSum);
        PushLocal(b, kN);
        b.Op(eOp_Add, eVMT_Variable, eVMT_Variable);
        PopLocal(b, kSum, eVMT_Variable);
    });
    for (auto _ : state) Run(w);
    // Counts loop passes, each of which makes two additions: the sum and the counter.
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_AddLoop)->Unit(benchmark::kMillisecond);

void BM_ArrayFill(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    BytecodeWriter w = CountedLoop(count, [](BytecodeWriter& b) {
        PushLocal(b, kN); // value
        PushLocal(b, kN); // index
        b.Op(eOp_Conv, eVMT_Variable, eVMT_Int);
        b.Op(eOp_Pop, eVMT_Variable, eVMT_Variable, static_cast<uint16_t>(kLocals));
        // Without kVarRefNoIndex the store takes its index from the stack, above the value: arr[n]
        // = n.
        b.Word(EncodeVarRef(kArr, kVarRefSelectorInField));
    });
    for (auto _ : state) Run(w);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ArrayFill)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

bool Argument0(CInstance*, int, VMValue* out) {
    CopyValue(out, &ArgumentSlots[0]);
    return true;
}

// fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2), as script 0 of a little game image.
struct FibImage {
    ImageWriter writer;
    // The loaders get raw pointers into these bytes, so every Append must come before
    // Code_SetImage; growing the vector could move them.
    std::vector<uint8_t> image;
    VMBuffer* main = nullptr;

    FibImage() {
        Variable_BuiltIn_Add("argument0", Argument0, nullptr);
        BytecodeWriter fib, top;
        auto arg = [](BytecodeWriter& w) { w.PushVar("argument0", -1, kLocal); };
        arg(fib);
        fib.PushInt(2);
        fib.Op(eOp_Slt, eVMT_Int, eVMT_Variable);
        fib.Branch(eOp_Bf, "more");
        arg(fib);
        fib.Op(eOp_Ret, eVMT_Variable);
        fib.Label("more");
        // The first pass leaves fib(n - 1) on the stack while the second computes fib(n - 2),
        // ready for the Add.
        for (int k = 1; k <= 2; ++k) {
            arg(fib);
            fib.PushInt(k);
            fib.Op(eOp_Sub, eVMT_Int, eVMT_Variable);
            fib.Call("fib", 1);
        }
        fib.Op(eOp_Add, eVMT_Variable, eVMT_Variable);
        fib.Op(eOp_Ret, eVMT_Variable);
        fib.Finish();
        top.PushInt(25);
        top.Op(eOp_Conv, eVMT_Int, eVMT_Variable);
        top.Call("fib", 1);
        top.Finish();
        writer.AddCode("fib", fib);
        writer.AddCode("main", top);
        writer.Build();
        image = writer.image;
        uint32_t name = Append("fib", 4);
        while (image.size() % 4) image.push_back(0);
        // The offset of the name, then code index 0, since fib was added first.
        uint32_t entry[2] = {name, 0};
        uint32_t entryAt = Append(entry, 8);
        // A count of one, then the offset of that entry: the 8 bytes given to Script_Load.
        uint32_t table[2] = {1, entryAt};
        uint32_t scpt = Append(table, 8);
        Code_SetImage(image.data(), image.size());
        for (const char* tag : {"CODE", "STRG", "VARI"})
            Binding_FirstPass(tag, image.data() + writer.chunks[tag].payload, writer.chunks[tag].length);
        Script_Load(image.data() + scpt, 8);
        Binding_MainPass("FUNC", image.data() + writer.chunks["FUNC"].payload, writer.chunks["FUNC"].length);
        Script_Prepare();
        const char* n;
        // Entry 1 is main, the second code added.
        uint8_t* bytes;
        int length;
        Code_Entry(1, &n, &bytes, &length);
        main = new VMBuffer(bytes, length);
    }
    // Returns an offset, which stays valid when the vector reallocates. p must not point into
    // image itself.
    uint32_t Append(const void* p, size_t n) {
        uint32_t at = static_cast<uint32_t>(image.size());
        image.insert(image.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        return at;
    }
};

void BM_Fib25(benchmark::State& state) {
    // Built once, on the first call, and outside the timed loop. A namespace-scope object would be
    // constructed before main has called VM_Init.
    static FibImage fib;
    double answer = 0;
    for (auto _ : state) {
        VMValue result{};
        RunBytecode("main", nullptr, nullptr, fib.main, &result, nullptr, nullptr);
        answer = result.val;
    }
    if (answer != 75025) state.SkipWithError("fib(25) gave a wrong answer");
    // fib(n) takes 2 * fib(n + 1) - 1 calls, counting the outermost: 2 * 121393 - 1 = 242785 for n
    // = 25.
    state.SetItemsProcessed(state.iterations() * 242785); // script calls per run
}
BENCHMARK(BM_Fib25)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    VM_Init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
