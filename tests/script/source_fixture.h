// Shared by the generator, with-statement and tree-interpreter tests: games whose scripts are
// source text, compiled by the run-time compiler and run either in the virtual machine or in the
// tree interpreter, with a small instance world and an out(...) built-in that records its lines.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/command_line.h"
#include "script/binding.h"
#include "script/builtins.h"
#include "script/code.h"
#include "script/constants.h"
#include "script/error.h"
#include "script/generator.h"
#include "script/tree_interpreter.h"
#include "vm_fixture.h"

// Objects: 0 and 1 hold self and other; 2 is the parent of 3. An object's list holds the instances of
// the object and of its children; dead instances stay allocated but are no longer listed.
class SourceWorld : public TestWorld {
public:
    std::vector<std::pair<int, int>> parents; // {child, parent}
    std::vector<int> dead;
    bool IsDead(CInstance* c) const {
        for (int id : dead)
            if (id == Of(c)->id) return true;
        return false;
    }
    bool Below(int object, int ancestor) const {
        for (int depth = 0; depth < 8; ++depth) {
            if (object == ancestor) return true;
            int parent = -1;
            for (auto& p : parents)
                if (p.first == object) parent = p.second;
            if (parent < 0) return false;
            object = parent;
        }
        return false;
    }
    CInstance* FindById(int id) override {
        CInstance* c = TestWorld::FindById(id);
        return c && !IsDead(c) ? c : nullptr;
    }
    void ForEach(InstanceListKind list, int object, const std::function<bool(CInstance*)>& visit) override {
        if (list != INSTANCES_ROOM_ACTIVE && list != INSTANCES_OF_OBJECT && list != INSTANCES_OF_OBJECT_ONLY)
            return;
        for (auto& i : insts) {
            if (IsDead(Handle(i.get()))) continue;
            if (list == INSTANCES_OF_OBJECT && !Below(i->object, object)) continue;
            if (list == INSTANCES_OF_OBJECT_ONLY && i->object != object) continue;
            if (!visit(Handle(i.get()))) return;
        }
    }
    bool IsLive(CInstance* c) override { return !IsDead(c); }
};

inline std::vector<std::string>& OutLines() {
    static std::vector<std::string> lines;
    return lines;
}

// out(a, b, ...): one line of the arguments' texts separated by spaces.
inline void OutBuiltin(VMValue&, CInstance*, CInstance*, int argc, VMValue* args) {
    std::string line;
    for (int i = 0; i < argc; ++i) line += (i ? " " : "") + ValueToString(args[i]);
    OutLines().push_back(line);
}

// kill(id): the instance is no longer listed nor found.
inline SourceWorld*& KillWorld() {
    static SourceWorld* world = nullptr;
    return world;
}
inline void KillBuiltin(VMValue&, CInstance*, CInstance*, int argc, VMValue* args) {
    if (argc > 0 && KillWorld()) KillWorld()->dead.push_back(static_cast<int>(args[0].val));
}

class SourceTest : public testing::Test {
protected:
    void SetUp() override {
        Error_Reset();
        // Reports as a game started without -noerrors gives them, whatever an earlier test set.
        g_CommandLine.errorDisplay = 1;
        Binding_Reset();
        Script_Clear();
        if (!FindConstant("self")) RegisterBuiltinConstants();
        int id;
        if (!FindFunction("out", &id)) RegisterBuiltinFunction("out", OutBuiltin, -1);
        if (!FindFunction("kill", &id)) RegisterBuiltinFunction("kill", KillBuiltin, 1);
        Variable_BuiltIn_Clear();
        Variable_BuiltIn_Add("argument0", Argument_Read<0>, nullptr);
        Variable_BuiltIn_Add("argument1", Argument_Read<1>, nullptr);
        VM_Init();
        InstanceWorld_Install(&world);
        KillWorld() = &world;
        Variable_Global_Prepare();
        OutLines().clear();
        world.parents = {{3, 2}};
        const int objects[] = {0, 1, 2, 2, 3};
        for (int k = 0; k < 5; ++k) {
            CInstance* c = world.Add(100001 + k, objects[k]);
            VMValue tag = MakeReal(k + 1);
            TestWorld::Of(c)->vars.Set(Code_Variable_AddName("tag"), kNoArrayIndex, &tag);
        }
        self = TestWorld::Handle(world.insts[0].get());
        other = TestWorld::Handle(world.insts[1].get());
    }
    void TearDown() override {
        delete code;
        code = nullptr;
        InstanceWorld_Install(nullptr);
        KillWorld() = nullptr;
        Script_Clear();
        Binding_Reset();
        Code_FreeArgumentSlots();
        Variable_Global_List()->Clear();
        Variable_SetUnsetReadError(false);
        Error_Reset();
        g_CommandLine.bytecodeMachine = 1;
        Code_SetCompiler(nullptr);
        Variable_BuiltIn_Clear();
    }

    // Chooses the engine and installs the compiler for it.
    void UseMachine(bool vm) {
        g_CommandLine.bytecodeMachine = vm ? 1 : 0;
        Code_InstallCompiler();
    }

    // Loads scripts given as {name, source} the way a game without a CODE chunk carries them, and
    // prepares them; answers what Script_Prepare answers.
    bool LoadScripts(const std::vector<std::pair<std::string, std::string>>& scripts) {
        image.assign(8, 0);
        std::vector<uint32_t> entries;
        for (const auto& s : scripts) {
            uint32_t name = Append(s.first), text = Append(s.second);
            Align();
            entries.push_back(static_cast<uint32_t>(image.size()));
            Put(name);
            Put(text);
        }
        Align();
        payload = static_cast<uint32_t>(image.size());
        Put(static_cast<uint32_t>(entries.size()));
        for (uint32_t e : entries) Put(e);
        Code_SetImage(image.data(), image.size());
        if (!Script_Load(image.data() + payload, static_cast<uint32_t>(image.size() - payload))) return false;
        return Script_Prepare();
    }

    // Compiles and runs a program with self and other; answers the lines it printed joined by "|",
    // or "compile error: <text>".
    std::string Run(const std::string& source) {
        OutLines().clear();
        delete code;
        kept = source;
        code = CCode::FromSource(kept.c_str(), false);
        if (!code->Compile("Object.test.Step.0"))
            return std::string("compile error: ") + (Code_ErrorText ? Code_ErrorText : "");
        VMValue result = MakeUndefined();
        lastOk = ExecuteCode(self, other, code, &result);
        FreeValue(&result);
        std::string joined;
        for (size_t i = 0; i < OutLines().size(); ++i) joined += (i ? "|" : "") + OutLines()[i];
        return joined;
    }

    SourceWorld world;
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    CCode* code = nullptr;
    std::string kept;
    bool lastOk = false;
    std::vector<uint8_t> image;
    uint32_t payload = 0;

private:
    uint32_t Append(const std::string& text) {
        uint32_t at = static_cast<uint32_t>(image.size());
        image.insert(image.end(), text.begin(), text.end());
        image.push_back(0);
        return at;
    }
    void Align() {
        while (image.size() % 4) image.push_back(0);
    }
    void Put(uint32_t v) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        image.insert(image.end(), b, b + 4);
    }
};
