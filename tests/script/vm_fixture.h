// Shared by the virtual-machine tests: a game image built from assembled code (with scripts), a
// small instance world, and a fixture that resets the script engine's state around each test.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "script/assembler.h"
#include "script/binding.h"
#include "script/breakpoints.h"
#include "script/builtins.h"
#include "script/code.h"
#include "script/error.h"
#include "script/instance_world.h"
#include "script/variables.h"
#include "script/vm.h"

// Instances of the test world are records of our own, handed to the engine as opaque pointers.
class TestWorld : public InstanceWorld {
public:
    struct Inst {
        int id = 0;
        int object = 0;
        CVariableList vars;
    };
    CInstance* Add(int id, int object) {
        auto inst = std::make_unique<Inst>();
        inst->id = id;
        inst->object = object;
        insts.push_back(std::move(inst));
        return Handle(insts.back().get());
    }
    static CInstance* Handle(Inst* i) { return reinterpret_cast<CInstance*>(i); }
    static Inst* Of(CInstance* c) { return reinterpret_cast<Inst*>(c); }
    CVariableList* VariablesOf(CInstance* c) override { return &Of(c)->vars; }
    int IdOf(CInstance* c) override { return Of(c)->id; }
    CInstance* FindById(int id) override {
        for (auto& i : insts)
            if (i->id == id) return Handle(i.get());
        return nullptr;
    }
    void ForEach(InstanceListKind list, int object, const std::function<bool(CInstance*)>& visit) override {
        if (list != INSTANCES_ROOM_ACTIVE && list != INSTANCES_OF_OBJECT) return;
        for (auto& i : insts)
            if ((list == INSTANCES_ROOM_ACTIVE || i->object == object) && !visit(Handle(i.get()))) return;
    }
    // A user variable of an instance, as a real (0 when unset).
    double Real(CInstance* c, int id) {
        VariableNode* n = Of(c)->vars.Find(id);
        return n ? n->value.val : 0;
    }
    std::vector<std::unique_ptr<Inst>> insts;
};

// A game image of assembled codes; codes named in `scripts` become scripts in that order.
class TestImage {
public:
    void Add(const std::string& name, BytecodeWriter& code) {
        code.Finish();
        writer.AddCode(name, code);
        names.push_back(name);
    }
    uint32_t String(const std::string& text) { return writer.AddString(text); }

    void Load(const std::vector<std::string>& scripts = {}) {
        writer.Build();
        image = writer.image;
        // SCPT: a count, then entry offsets; each entry {name offset, code index}.
        std::vector<uint32_t> entries;
        for (const std::string& s : scripts) {
            uint32_t nameAt = Append(s.c_str(), s.size() + 1);
            int index = -1;
            for (size_t i = 0; i < names.size(); ++i)
                if (names[i] == s) index = static_cast<int>(i);
            uint32_t rec[2] = {nameAt, static_cast<uint32_t>(index)};
            while (image.size() % 4) image.push_back(0);
            entries.push_back(Append(rec, 8));
        }
        while (image.size() % 4) image.push_back(0);
        uint32_t count = static_cast<uint32_t>(entries.size());
        uint32_t scpt = Append(&count, 4);
        for (uint32_t e : entries) Append(&e, 4);
        uint32_t scptLength = 4 + 4 * count;

        Code_SetImage(image.data(), image.size());
        for (const char* tag : {"CODE", "STRG", "VARI"}) Chunk(tag, true);
        ASSERT_TRUE(Script_Load(image.data() + scpt, scptLength));
        Chunk("FUNC", false);
        ASSERT_TRUE(Script_Prepare());
    }

    // Bytecode of a code entry, as the machine runs it in place.
    VMBuffer* Code(const std::string& name) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] != name) continue;
            const char* n;
            uint8_t* bytes;
            int length;
            Code_Entry(static_cast<int>(i), &n, &bytes, &length);
            buffers.push_back(std::make_unique<VMBuffer>(bytes, length));
            return buffers.back().get();
        }
        return nullptr;
    }

    ImageWriter writer;
    std::vector<uint8_t> image;
    std::vector<std::string> names;
    std::vector<std::unique_ptr<VMBuffer>> buffers;

private:
    uint32_t Append(const void* p, size_t n) {
        uint32_t at = static_cast<uint32_t>(image.size());
        const uint8_t* b = static_cast<const uint8_t*>(p);
        image.insert(image.end(), b, b + n);
        return at;
    }
    void Chunk(const char* tag, bool first) {
        auto it = writer.chunks.find(tag);
        if (it == writer.chunks.end()) return;
        uint8_t* payload = image.data() + it->second.payload;
        bool ok = first ? Binding_FirstPass(tag, payload, it->second.length)
                        : Binding_MainPass(tag, payload, it->second.length);
        ASSERT_TRUE(ok) << tag;
    }
};

class VmTest : public testing::Test {
protected:
    void SetUp() override {
        Error_Reset();
        Binding_Reset();
        Script_Clear();
        VM_Init();
        InstanceWorld_Install(&world);
        Variable_Global_Prepare();
    }
    void TearDown() override {
        InstanceWorld_Install(nullptr);
        Script_Clear();
        Binding_Reset();
        Code_FreeArgumentSlots();
        Variable_Global_List()->Clear();
        Error_Reset();
    }

    // Runs a code entry of the image with self and other; answers what it left on top.
    VMValue Run(const std::string& name, CInstance* self = nullptr, CInstance* other = nullptr) {
        VMValue result{};
        result.kind = VALUE_UNDEFINED;
        RunBytecode(name.c_str(), self, other, image.Code(name), &result, nullptr, nullptr);
        return result;
    }

    TestWorld world;
    TestImage image;
};

// The forms the generator writes, in the assembler's terms.
inline uint32_t VarRef(int id, uint32_t flags) { return EncodeVarRef(static_cast<uint32_t>(id), flags); }
constexpr uint32_t kInField = kVarRefSelectorInField;
constexpr uint32_t kNoIndex = kVarRefNoIndex;
