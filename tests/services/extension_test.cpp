// Extension packages read from the EXTN chunk, their preparation and the calls by id, on writer-made
// images; damaged chunks make the preparation fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/entry.h"
#include "foundation/command_line.h"
#include "foundation/memory.h"
#include "game_writer.h"
#include "library_folder.h"
#include "runtime/game_file.h"
#include "script/value.h"
#include "services/extension.h"
#include "services/native_calls.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

gamepack::ExtensionFunction Fn(const std::string& name, int id, std::vector<int32_t> types,
                               const std::string& external = "") {
    gamepack::ExtensionFunction f;
    f.name = name;
    f.id = id;
    f.argTypes = std::move(types);
    f.externalName = external.empty() ? name : external;
    return f;
}

gamepack::Extension Package(const std::string& folder, std::vector<gamepack::ExtensionFile> files) {
    gamepack::Extension e;
    e.folderName = folder;
    e.name = folder + "_name";
    e.files = std::move(files);
    return e;
}

gamepack::ExtensionFile File(int kind, std::vector<gamepack::ExtensionFunction> functions) {
    gamepack::ExtensionFile f;
    f.fileName = "qvtest.dll";
    f.kind = kind;
    f.functions = std::move(functions);
    return f;
}

// Two real packages, an empty slot and the maker's own package.
gamepack::GameWriter Packages() {
    gamepack::GameWriter game;
    gamepack::ExtensionFunction wide = Fn("wide", 7, std::vector<int32_t>(20, 2));
    gamepack::ExtensionFunction any = Fn("any", 3, {});
    any.anyCount = true;
    gamepack::ExtensionFunction echo = Fn("ext_echo", 2, {1}, "echo");
    echo.resultType = 1;
    gamepack::ExtensionFile native = File(1, {Fn("ext_add", 1, {2, 2}, "add"), echo, wide, any});
    native.initName = "qv_init";
    native.finalName = "qv_final";
    gamepack::Extension empty;
    empty.exists = false;
    game.extensions = {Package("Helpers", {native, File(4, {Fn("other", 4, {})})}), empty,
                       Package("NuboGames", {File(1, {Fn("nubo", 50, {})})}),
                       Package("Second", {File(3, {Fn("ext_add", 0, {})})})};
    return game;
}

struct Image {
    std::vector<uint8_t> bytes;
    uint32_t chunk = 0, length = 0; // the EXTN payload
};

Image Build(const gamepack::GameWriter& game) {
    Image image;
    image.bytes = game.Build();
    GameFile_ForEachChunk(image.bytes.data(), static_cast<uint32_t>(image.bytes.size()), [&](const ChunkView& c) {
        if (c.tag == ChunkTag("EXTN")) {
            image.chunk = c.offset;
            image.length = c.length;
        }
    });
    return image;
}

void Load(const Image& image) {
    Extension_Load(image.bytes.data(), static_cast<uint32_t>(image.bytes.size()), image.chunk, image.length);
}

class Extensions : public testing::Test {
protected:
    void TearDown() override { Extension_Free(); }
    LibraryGameFolder m_game;
};

TEST_F(Extensions, ChunkRecordsAsStored) {
    Load(Build(Packages()));
    ASSERT_EQ(Extension_PackageCount(), 4);
    EXPECT_EQ(Extension_Package(1), nullptr);
    CExtensionPackage* helpers = Extension_Package(0);
    ASSERT_NE(helpers, nullptr);
    EXPECT_EQ(helpers->folderName, "Helpers");
    EXPECT_EQ(helpers->name, "Helpers_name");
    ASSERT_EQ(helpers->files.size(), 2u);
    const CExtensionFile& native = *helpers->files[0];
    EXPECT_EQ(native.kind, 1);
    EXPECT_EQ(native.initName, "qv_init");
    EXPECT_EQ(native.finalName, "qv_final");
    ASSERT_EQ(native.functions.size(), 4u);
    const CExtensionFunction& add = *native.functions[0];
    EXPECT_EQ(add.externalName, "add");
    EXPECT_EQ(add.id, 1);
    EXPECT_EQ(add.argCount, 2);
    EXPECT_EQ(add.argTypes[0], 2);
    const CExtensionFunction& wide = *native.functions[2];
    EXPECT_EQ(wide.argCount, 20); // the count as stored, the first 16 types
    EXPECT_EQ(wide.argTypes[15], 2);
    EXPECT_EQ(native.functions[3]->argCount, -1);
    EXPECT_EQ(helpers->FindFunction("EXT_ADD"), nullptr); // names are case-sensitive
    EXPECT_EQ(helpers->FindFunctionById(7), &wide);
}

TEST_F(Extensions, PreparedFunctionsResolveAndCall) {
    Load(Build(Packages()));
    ASSERT_TRUE(Extension_Prepare());
    EXPECT_EQ(Extension_Package(2), nullptr); // the maker's package is dropped
    EXPECT_EQ(Extension_FindFunction("nubo"), -1);
    EXPECT_EQ(Extension_LargestId(), 7);
    EXPECT_EQ(Extension_FindFunction("ext_add"), 1); // the first package of the name
    EXPECT_EQ(Extension_GetFunctionArgCount(1), 2);
    EXPECT_EQ(Extension_GetFunctionArgCount(3), -1);
    EXPECT_EQ(Extension_GetFunctionArgCount(6), -100);
    EXPECT_EQ(Extension_GetFunctionName(2), "ext_echo");
    EXPECT_EQ(Extension_GetKind(4), 2);

    VMValue args[2] = {MakeReal(2), MakeReal(3)};
    VMValue result = MakeReal(0);
    EXPECT_TRUE(Extension_CallById(1, 2, args, &result));
    EXPECT_EQ(result.val, 5);
    VMValue hi = MakeString("hi");
    EXPECT_TRUE(Extension_CallById(2, 1, &hi, &result));
    ASSERT_EQ(VMValue_Kind(result), VALUE_STRING);
    EXPECT_STREQ(result.str, "hi");
    FreeValue(&hi);
    FreeValue(&result);
    // An id with nothing behind it and one whose definition failed (20 arguments) answer real 0; the
    // other kind leaves the result as preset; ids outside the tables are refused.
    for (int id : {5, 7, 4}) {
        result = MakeReal(9);
        EXPECT_TRUE(Extension_CallById(id, 0, nullptr, &result)) << id;
        EXPECT_EQ(result.val, id == 4 ? 9 : 0) << id;
    }
    EXPECT_FALSE(Extension_CallById(8, 0, nullptr, &result));
    EXPECT_FALSE(Extension_CallById(-1, 0, nullptr, &result));
}

// Each damage is made on a good image: offsets past the chunk, huge counts, ids out of range, texts
// past the file.
TEST_F(Extensions, DamagedChunksFailThePreparation) {
    const Image good = Build(Packages());
    auto word = [](Image& m, uint32_t at) -> uint32_t& { return *reinterpret_cast<uint32_t*>(&m.bytes[at]); };
    auto package = [&](Image& m) { return word(m, m.chunk + 4); };
    auto file = [&](Image& m) { return word(m, package(m) + 16); };
    auto function = [&](Image& m) { return word(m, file(m) + 20); };
    struct Case {
        const char* what;
        std::function<void(Image&)> damage;
    } cases[] = {
        {"package count", [&](Image& m) { word(m, m.chunk) = 0x40000000; }},
        {"package past the end", [&](Image& m) { word(m, m.chunk + 4) = static_cast<uint32_t>(m.bytes.size()); }},
        {"package before the chunk", [&](Image& m) { word(m, m.chunk + 4) = 8; }},
        {"file count", [&](Image& m) { word(m, package(m) + 12) = 0xFFFFFFFF; }},
        {"file past the chunk", [&](Image& m) { word(m, package(m) + 16) = m.chunk + m.length - 8; }},
        {"function count", [&](Image& m) { word(m, file(m) + 16) = 0x10000000; }},
        {"negative id", [&](Image& m) { word(m, function(m) + 4) = 0xFFFFFFFF; }},
        {"huge id", [&](Image& m) { word(m, function(m) + 4) = 0x7FFFFFFF; }},
        {"argument count", [&](Image& m) { word(m, function(m) + 20) = 0x20000000; }},
        {"name past the file", [&](Image& m) { word(m, function(m)) = static_cast<uint32_t>(m.bytes.size()) + 4; }},
    };
    for (const Case& c : cases) {
        Image damaged = good;
        c.damage(damaged);
        Load(damaged);
        EXPECT_FALSE(Extension_Prepare()) << c.what;
        Extension_Free();
    }
    Load(good);
    EXPECT_TRUE(Extension_Prepare());
}

} // namespace
