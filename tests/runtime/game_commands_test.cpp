/*
 * Checks the commands that game code calls: moving, bouncing, searching, creating and destroying
 * instances, and unpacking zip archives. The instance tests place 16 by 16 movers and solid walls
 * in a RuntimeWorld, call one command and compare exact positions, speeds or counts. The zip tests
 * build an archive with libzip, in two cases edit its bytes afterwards to make it damaged or
 * untruthful, and then look at what was written to a temporary save area. Misuse is judged by the
 * message printed, and tests that raise an error reset the error state afterwards.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "../foundation/save_area_fixture.h"
#include "bindings/game_routines.h"
#include "instance_fixture.h"
#include "runtime/game_commands.h"

using namespace instance_fixture;

namespace {

class Commands : public RuntimeWorld {
protected:
    void SetUp() override {
        RuntimeWorld::SetUp();
        Instance_SetLastId(100000); // ids as games have them, apart from object indices
        // Both objects use this 16 by 16 sprite with its origin at the top left, so a mover to the
        // left of a wall at x 100 touches it at x 84.
        AddSprite(0, 16, 16, 0, 0);
        mover = AddObject("mover");
        wall = AddObject("wall");
        Object_FindByIndex(mover)->m_spriteIndex = 0;
        Object_FindByIndex(wall)->m_spriteIndex = 0;
        Object_FindByIndex(wall)->SetSolid(true);
    }
    // Goes through the command itself, so instances are made as game code makes them.
    CInstance* Make(int obj, float x, float y) { return Command_CreateInstance(obj, x, y); }
    int mover = 0, wall = 0;
};

} // namespace

TEST_F(Commands, SnapRoundsHalvesToEvenAndWrapNeedsMotion) {
    CInstance* a = Make(mover, 48, 16);
    Command_SnapToGrid(a, 32, 0);
    EXPECT_EQ(a->i_x, 64); // 1.5 cells
    EXPECT_EQ(a->i_y, 16); // no vertical cell
    a->SetPosition(16, 80);
    Command_SnapToGrid(a, 32, 32);
    EXPECT_EQ(a->i_x, 0);  // 0.5 cells
    EXPECT_EQ(a->i_y, 64); // 2.5 cells

    a->SetPosition(-5, -5);
    Command_Wrap(a, true, true);
    EXPECT_EQ(a->i_x, -5); // stationary: never wrapped
    a->SetHSpeed(-1);
    Command_Wrap(a, true, true);
    // Now x wraps to 651. Vertical wrapping is asked for as well, but y stays at -5 because there
    // is no vertical speed.
    EXPECT_EQ(a->i_x, 640 - 5 + 16); // room width + x + sprite width
    EXPECT_EQ(a->i_y, -5);
}

TEST_F(Commands, ContactMovesStopBeforeSolids) {
    Make(wall, 100, 0);
    CInstance* a = Make(mover, 0, 0);
    Command_MoveContact(a, 0, 10, false);
    EXPECT_EQ(a->i_x, 10);
    // The wall ends this long before the 1000 steps: at 84 the sprite covers 84 to 99, and one
    // step more would overlap it.
    Command_MoveContact(a, 0, 0, false); // no limit: up to 1000 steps
    EXPECT_EQ(a->i_x, 84);
    Command_MoveContact(a, 180, -1, false);
    // A negative distance also means no limit. Nothing solid lies to the left, so all 1000 steps
    // are taken: 84 - 1000 = -916.
    EXPECT_EQ(a->i_x, -916);

    CInstance* inside = Make(mover, 95, 0);
    // At 95 the mover already overlaps the wall, so a contact move has no free step to take.
    Command_MoveContact(inside, 0, 0, false);
    EXPECT_EQ(inside->i_x, 95);
    // Moving outside is the reverse: it steps on until the place is free, here 11 steps left from
    // 95 to 84.
    EXPECT_TRUE(Command_MoveOutside(inside, 180, 0, false));
    EXPECT_EQ(inside->i_x, 84);
    // Only the _all form minds the non-solid instance a.
    a->SetPosition(40, 0);
    // From 30 the sprite reaches 45 and overlaps a at 40. That blocks the form that minds every
    // instance, while the solid-only form goes its full 5 steps.
    CInstance* b = Make(mover, 30, 0);
    Command_MoveContact(b, 0, 0, true);
    EXPECT_EQ(b->i_x, 30);
    Command_MoveContact(b, 0, 5, false);
    EXPECT_EQ(b->i_x, 35);
}

TEST_F(Commands, ContactAndOutsideMovesStopWhereAStepNoLongerMoves) {
    // Past 2^24 a unit step is below the float spacing (2^24 + 1 rounds back): a distance of 1e20 asks
    // for two billion steps, and the moves end where the place stops changing.
    CInstance* far = Make(mover, 16777200, 0);
    // Sixteen steps lead from 16777200 to 16777216, where adding 1 gives the same float again.
    // Without the stop there, the loop would go on for the rest of the two billion.
    Command_MoveContact(far, 0, 1e20f, false);
    EXPECT_EQ(far->i_x, 16777216);
    // From a place that is no number, or along no direction, nothing moves.
    CInstance* lost = Make(mover, NAN, 0);
    Command_MoveContact(lost, 0, 1e20f, true);
    EXPECT_TRUE(std::isnan(lost->i_x));
    CInstance* still = Make(mover, 300, 300);
    Command_MoveContact(still, NAN, 1e20f, false);
    EXPECT_EQ(still->i_x, 300);
    // Inside a solid that reaches past where the steps stop, the way out gives up there.
    CInstance* block = Make(wall, 16777100, 0);
    // The scale makes the wall 16,000 wide, so it covers 16777216 and the mover cannot step clear
    // of it.
    block->SetImageXScale(1000);
    CInstance* inside = Make(mover, 16777150, 0);
    EXPECT_FALSE(Command_MoveOutside(inside, 0, 1e20f, false));
    // The failed move is not undone: the instance stays where its steps ended.
    EXPECT_EQ(inside->i_x, 16777216);
}

TEST_F(Commands, BounceSimpleAndAdvanced) {
    Make(wall, 100, 0);
    CInstance* a = Make(mover, 84, 0);
    a->SetHSpeed(4);
    a->SetVSpeed(2);
    // One step right at speed 4 would enter the wall, while the vertical part alone only slides
    // along it, so just hspeed is turned round.
    Command_Bounce(a, false, false);
    EXPECT_EQ(a->i_hspeed, -4);
    EXPECT_EQ(a->i_vspeed, 2);

    a->SetVSpeed(0);
    a->SetHSpeed(4);
    Command_Bounce(a, true, false);
    // Direction and speed components are derived from one another in floating point, hence the
    // tolerant comparisons.
    EXPECT_FLOAT_EQ(a->i_direction, 180);
    EXPECT_FLOAT_EQ(a->i_hspeed, -4);

    // Nothing in the way: no change.
    CInstance* open = Make(mover, 300, 300);
    open->SetDirection(30);
    open->SetSpeed(3);
    Command_Bounce(open, true, false);
    EXPECT_FLOAT_EQ(open->i_direction, 30);
}

TEST_F(Commands, NearestFurthestAndCounts) {
    CInstance* a = Make(mover, 10, 0);
    CInstance* b = Make(mover, -10, 0);
    CInstance* c = Make(wall, 0, 50);
    // a and b are both 10 away, and a, made first, wins the tie. Distance goes by position: b's
    // sprite covers the point (0, 0), yet b is not nearer.
    EXPECT_EQ(Command_InstanceNearest(0, 0, mover), a);
    EXPECT_EQ(Command_InstanceNearest(0, 0, kSelectAll), a);
    EXPECT_EQ(Command_InstanceFurthest(0, 0, kSelectAll), c);
    // An instance id is not accepted as a selector here, though Command_InstanceNumber below does
    // count one.
    EXPECT_EQ(Command_InstanceNearest(0, 0, a->i_id), nullptr);
    b->i_marked = true;
    EXPECT_EQ(Command_InstanceNumber(mover), 1);
    b->i_marked = false;

    EXPECT_EQ(Command_InstanceNumber(mover), 2);
    Command_ChangeObject(a, wall, false);
    // a is still listed under mover until the stage ends, and counted for wall already.
    EXPECT_EQ(Command_InstanceNumber(wall), 2);
    EXPECT_EQ(Command_InstanceNumber(kSelectAll), 3);
    EXPECT_EQ(Command_InstanceNumber(a->i_id), 1);
    EXPECT_EQ(Command_InstanceNumber(77), 0);
}

TEST_F(Commands, CreateChangeAndDestroyReportMisuse) {
    std::string out = CaptureStdout([&] { EXPECT_EQ(Command_CreateInstance(99, 0, 0), nullptr); });
    EXPECT_NE(out.find("Creating instance for non-existing object: 99"), std::string::npos) << out;
    Error_Reset();

    int destroyed = 0;
    On(mover, ev_destroy, 0, [&](CInstance* self, CInstance*) {
        ++destroyed;
        // The destroy event destroys its own instance again. The event must still run only once,
        // or this handler would call itself without end.
        Command_DestroyInstance(self);
    });
    CInstance* a = Make(mover, 0, 0);
    Command_DestroyInstance(a);
    // Destroying an instance that is already marked runs no second event.
    Command_DestroyInstance(a);
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(a->i_marked);

    out = CaptureStdout([&] { Command_ChangeObject(Make(wall, 0, 0), 42, true); });
    EXPECT_NE(out.find("Asking to change into non-existing object: 42"), std::string::npos) << out;
}

TEST_F(Commands, ScreenSaveWantsAName) {
    std::string out = CaptureStdout([] { EXPECT_FALSE(Command_SaveScreen("")); });
    EXPECT_NE(out.find("Trying to save screen to empty image file name."), std::string::npos) << out;
}

namespace {

void AddEntry(zip_t* za, const char* name, const std::string& text) {
    // libzip reads the bytes at close time: they must outlive the archive handle.
    static std::list<std::string> keep;
    // A list never moves its elements. In a vector, growth could move a short string's bytes and
    // leave libzip with a dangling pointer. The final 0 below tells libzip not to free the buffer.
    keep.push_back(text);
    zip_source_t* src = zip_source_buffer(za, keep.back().data(), keep.back().size(), 0);
    zip_int64_t at = zip_file_add(za, name, src, ZIP_FL_ENC_UTF_8);
    // ASSERT needs a function returning void, and on failure it leaves this helper only, not the
    // test that called it.
    ASSERT_GE(at, 0) << name;
}

std::vector<std::string> FilesUnder(const std::string& root) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(e.path().string().substr(root.size()));
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST(Unzip, ExtractsOnlyInsideTheDestination) {
    SaveAreaFixture area;
    std::string archive = area.root() + "/pack.zip";
    int error = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr);
    ASSERT_GE(zip_dir_add(za, "folder", ZIP_FL_ENC_UTF_8), 0);
    AddEntry(za, "folder/nested.txt", "nested");
    AddEntry(za, "../x", "escape");
    AddEntry(za, "/abs.txt", "absolute");
    // A long run of one letter shrinks well, so libzip stores it deflated; the damage done below
    // relies on there being a deflate stream.
    AddEntry(za, "bad.txt", std::string(4096, 'B'));
    AddEntry(za, "top.txt", "top");
    ASSERT_EQ(zip_close(za), 0);
    // Spoil the compressed entry: a reserved block type makes every read of it fail.
    std::string bytes = ReadFileText(archive);
    size_t at = bytes.find("bad.txt");
    ASSERT_NE(at, std::string::npos);
    // The first match is in the local header, which has 30 fixed bytes before the name; the length
    // of the extra field is at offset 28, low byte first.
    size_t header = at - 30;
    size_t extra = static_cast<uint8_t>(bytes[header + 28]) | static_cast<uint8_t>(bytes[header + 29]) << 8;
    // The data starts after the 7 letters of the name and the extra field. In 0xFF the two block
    // type bits are both 1, the value deflate reserves.
    bytes[at + 7 + extra] = static_cast<char>(0xFF);
    WriteFileText(archive, bytes);

    std::string dest = area.save() + "out";
    int count = 0;
    std::string out = CaptureStdout([&] { count = Command_Unzip(archive.c_str(), dest.c_str()); });
    EXPECT_EQ(count, 6); // every entry of the archive, written or not
    // The two entries aimed outside and the unreadable one leave no file here, and the good entry
    // after them is still extracted.
    EXPECT_EQ(FilesUnder(area.save()), (std::vector<std::string>{"out/folder/nested.txt", "out/top.txt"}))
        << out;
    EXPECT_EQ(ReadFileText(dest + "/folder/nested.txt"), "nested");
    EXPECT_FALSE(std::filesystem::exists(area.root() + "/x"));
    EXPECT_NE(out.find("refusing entry outside the destination folder: ../x"), std::string::npos) << out;
    EXPECT_NE(out.find("failed to read compressed file entry bad.txt"), std::string::npos) << out;

    out = CaptureStdout([&] { count = Command_Unzip((area.root() + "/none.zip").c_str(), dest.c_str()); });
    EXPECT_EQ(count, 0);
    EXPECT_NE(out.find("Unable to open " + area.root() + "/none.zip for decompression"), std::string::npos);
}

namespace {

// Reads the highest resident memory so far from the VmHWM line, or gives -1 when there is none.
// stoll skips the blanks before the number and stops at the unit.
int64_t PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}

} // namespace

TEST(Unzip, AnEntryThatClaimsAHugeSizeTakesOnlyWhatItHolds) {
    SaveAreaFixture area;
    std::string archive = area.root() + "/claim.zip";
    int error = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr);
    AddEntry(za, "big.bin", "only these few bytes");
    ASSERT_EQ(zip_close(za), 0);
    // The uncompressed size, in the local header (at 22) and the central record (at 24): 1 GiB.
    std::string bytes = ReadFileText(archive);
    // The name occurs first in the local header and then in the central directory. Four bytes
    // replace four, so no offset in the archive shifts.
    for (size_t at = bytes.find("big.bin"), n = 0; at != std::string::npos; at = bytes.find("big.bin", at + 1), ++n) {
        // The name follows 30 fixed bytes in a local header and 46 in a central record, so going
        // back by that much finds the record's start.
        size_t field = n == 0 ? at - 30 + 22 : at - 46 + 24;
        // Low byte first this is 0x40000000. The length 4 must be given, since the text would
        // otherwise end at its first zero byte.
        bytes.replace(field, 4, std::string("\x00\x00\x00\x40", 4));
    }
    WriteFileText(archive, bytes);

    // Peak memory is measured from here (writing 5 to clear_refs resets it).
    std::ofstream("/proc/self/clear_refs") << "5";
    int64_t before = PeakKiB();
    if (before <= 0) GTEST_SKIP() << "this system's /proc gives no peak resident memory";
    std::string dest = area.save() + "out";
    CaptureStdout([&] { Command_Unzip(archive.c_str(), dest.c_str()); });
    // The bound of 64 MiB leaves room for ordinary buffers but not for a buffer of the claimed 1
    // GiB.
    EXPECT_LT(PeakKiB() - before, 64 * 1024) << "KiB more at the peak";
    // Whether a file is left behind is open; if there is one, it must be near the 20 bytes really
    // stored.
    if (std::filesystem::exists(dest + "/big.bin")) {
        EXPECT_LE(std::filesystem::file_size(dest + "/big.bin"), 64u);
    }
}

TEST(Unzip, TheBuiltinMapsBothPathsIntoTheSaveArea) {
    SaveAreaFixture area;
    std::filesystem::create_directories(area.save());
    std::string archive = area.save() + "pack.zip";
    int error = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr);
    AddEntry(za, "a.txt", "a");
    ASSERT_EQ(zip_close(za), 0);

    VMValue args[2] = {MakeString("pack.zip"), MakeString("out")};
    // The names carry no folder: both are looked up in the save area, where the archive was just
    // written.
    VMValue result = MakeReal(0);
    CaptureStdout([&] { F_ZipUnzip(result, nullptr, nullptr, 2, args); });
    EXPECT_EQ(result.val, 1);
    EXPECT_EQ(ReadFileText(area.save() + "out/a.txt"), "a");

    // The string is released before its slot is overwritten with a number, which would lose the
    // only reference to it.
    FreeValue(&args[1]);
    args[1] = MakeReal(3);
    // Cleared first, so that the 1 from the call before cannot be mistaken for this call's result.
    result = MakeReal(0);
    std::string out = CaptureStdout([&] { F_ZipUnzip(result, nullptr, nullptr, 2, args); });
    EXPECT_NE(out.find("Wrong type of arguments to zip_unzip()"), std::string::npos) << out;
    EXPECT_EQ(result.val, 0);
    FreeValue(&args[0]);
    Error_Reset();
}
