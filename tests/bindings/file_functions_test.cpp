// The file family as scripts call it, in a scratch save area and game folder: text and binary files,
// the older single-file functions, the file system, names, the registry, INI files and parameters.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "../foundation/player_settings.h"
#include "../foundation/save_area_fixture.h"
#include "bindings/file_routines.h"
#include "builtin_call.h"
#include "foundation/file_write.h"
#include "platform/os_process.h"

namespace {

constexpr const char* kMaximum = "Cannot open another file (maximum exceeded).";

class FileFunctions : public BuiltinCall {
protected:
    void SetUp() override {
        BuiltinCall::SetUp();
        mkdir((area.root() + "/data").c_str(), 0755);
        mkdir(area.save().c_str(), 0755);
    }
    void TearDown() override {
        CloseAllFiles();
        Registry_Clear();
        Ini_Discard();
        CaptureStdout([] { CallBuiltin("file_find_close", {}); });
        BuiltinCall::TearDown();
    }
    std::string Game(const std::string& name) const { return area.game() + "/" + name; }
    std::string Save(const std::string& name) const { return area.save() + name; }
    static bool Exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
    // The names file_find_first and file_find_next give, in order.
    std::vector<std::string> Find(const char* mask, int attributes) {
        std::vector<std::string> names;
        for (std::string n = Text("file_find_first", {mask, attributes}); !n.empty(); n = Text("file_find_next"))
            names.push_back(n);
        Call("file_find_close");
        return names;
    }

    SaveAreaFixture area;
};

// ---- text files ------------------------------------------------------------------------------------

TEST_F(FileFunctions, TheThirtySecondOpenOfEachTableIsRefused) {
    WriteFileText(Game("shipped.txt"), "x");
    for (int i = 1; i <= 31; ++i) {
        ASSERT_EQ(Real("file_text_open_read", {"shipped.txt"}), i);
        ASSERT_EQ(Real("file_bin_open", {"shipped.txt", 0}), i);
    }
    EXPECT_EQ(Real("file_text_open_read", {"shipped.txt"}), -1);
    EXPECT_TRUE(Reported(kMaximum));
    EXPECT_EQ(Real("file_text_open_write", {"new.txt"}), -1);
    EXPECT_TRUE(Reported(kMaximum));
    EXPECT_EQ(Real("file_bin_open", {"shipped.txt", 0}), -1);
    EXPECT_TRUE(Reported(kMaximum));

    Call("file_text_close", {7});
    EXPECT_EQ(printed, "");
    EXPECT_EQ(Real("file_text_open_from_string", {"a"}), 7);
    for (int h : {0, 32}) {
        Call("file_text_close", {h});
        EXPECT_TRUE(Reported("Trying to close unexisting text file.")) << h;
    }
    Call("file_text_close", {7});
    Call("file_text_close", {7}); // a free slot: silent
    EXPECT_EQ(printed, "");
}

TEST_F(FileFunctions, TextReadersKeepTheLineEndBytes) {
    WriteFileText(Game("lines.txt"), "\xEF\xBB\xBF" "a\r\nb");
    int h = static_cast<int>(Real("file_text_open_read", {"lines.txt"}));
    ASSERT_EQ(h, 1);
    EXPECT_EQ(Real("file_text_eoln", {h}), 0);
    EXPECT_EQ(Text("file_text_read_string", {h}), "a");
    EXPECT_EQ(Real("file_text_eoln", {h}), 1);
    EXPECT_EQ(Text("file_text_readln", {h}), "\r\n");
    EXPECT_EQ(Text("file_text_read_string", {h}), "b");
    EXPECT_EQ(Real("file_text_eof", {h}), 1);
    EXPECT_EQ(Text("file_text_read_string", {h}), "");
    EXPECT_EQ(Text("file_text_readln", {h}), "");

    h = static_cast<int>(Real("file_text_open_from_string", {" 12.5e1\n-3 x"}));
    EXPECT_EQ(Real("file_text_read_real", {h}), 125);
    EXPECT_EQ(Real("file_text_read_real", {h}), -3);
    EXPECT_EQ(Text("file_text_readln", {h}), " x");

    Real("file_text_write_string", {h, "no"});
    EXPECT_TRUE(Reported("File not opened for writing."));
    Real("file_text_read_string", {9});
    EXPECT_TRUE(Reported("File is not opened for reading."));
    EXPECT_EQ(Real("file_text_open_read", {"missing.txt"}), -1);
    EXPECT_TRUE(Reported("ERROR!!! :: Failed to open file: missing.txt"));
    EXPECT_EQ(Real("file_text_open_read", {5}), -1);
    EXPECT_TRUE(Reported("ERROR!!! :: wrong type for filename"));
}

TEST_F(FileFunctions, TextWritersEndLinesInCrLf) {
    int h = static_cast<int>(Real("file_text_open_write", {"sub/out.txt"}));
    ASSERT_EQ(h, 1);
    EXPECT_TRUE(Reported("Output file is " + Save("sub/out.txt")));
    Call("file_text_write_real", {h, 1.5});
    Call("file_text_writeln", {h});
    Call("file_text_write_string", {h, "x\ny\r\nz"});
    // Each write is flushed to a copy that replaces the file, whole, when it is closed.
    EXPECT_EQ(ReadFileText(Save("sub/out.txt")), "");
    Call("file_text_close", {h});
    EXPECT_EQ(ReadFileText(Save("sub/out.txt")), "1.5 \r\nx\r\ny\r\nz");

    // The older functions: slot 0, "%10.4f".
    Call("file_open_write", {"old.txt"});
    Call("file_write_real", {1.5});
    Call("file_writeln");
    Call("file_write_string", {"s"});
    Call("file_close");
    EXPECT_EQ(ReadFileText(Save("old.txt")), "    1.5000\r\ns");
}

TEST_F(FileFunctions, AppendingToAShippedFileWritesASaveAreaCopy) {
    WriteFileText(Game("log.txt"), "one\r\n");
    int h = static_cast<int>(Real("file_text_open_append", {"log.txt"}));
    ASSERT_EQ(h, 1);
    Call("file_text_write_string", {h, "two"});
    Call("file_text_close", {h});
    EXPECT_EQ(ReadFileText(Save("log.txt")), "one\r\ntwo");
    EXPECT_EQ(ReadFileText(Game("log.txt")), "one\r\n");

    Call("file_open_append", {"log.txt"});
    Call("file_write_string", {"!"});
    Call("file_close");
    EXPECT_EQ(ReadFileText(Save("log.txt")), "one\r\ntwo!");
}

// No name may write outside the save area, and a refused name takes no slot.
TEST_F(FileFunctions, NamesOutsideTheSaveAreaWriteNothing) {
    for (const char* name : {"../x", "/tmp/../etc/qv_nowhere"}) {
        Call("file_open_write", {name});
        Call("file_write_string", {"no"});
        EXPECT_TRUE(Reported("File not opened for writing.")) << name;
        EXPECT_EQ(Real("file_text_open_write", {name}), -1) << name;
        EXPECT_EQ(Real("file_text_open_append", {name}), -1) << name;
        EXPECT_EQ(Real("file_bin_open", {name, 1}), -1) << name;
    }
    EXPECT_FALSE(Exists(area.root() + "/data/x"));
    EXPECT_FALSE(Exists("../x"));
    EXPECT_EQ(Real("file_text_open_from_string", {""}), 1); // every refused open left its slot free
}

// A link a person put in the save area leads every writer to the file it names: a file written whole
// replaces that file beside itself and the link stays, as appending writes into it.
TEST_F(FileFunctions, ALinkInTheSaveAreaLeadsEveryWriterToItsFile) {
    mkdir(Game("linked").c_str(), 0755);
    auto isLink = [&](const std::string& name) {
        struct stat st {};
        return lstat(Save(name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    };
    auto textWrite = [&](const char* mode, const char* name) {
        double h = Real(mode, {name});
        Call("file_text_write_string", {h, "new"});
        Call("file_text_close", {h});
        return h;
    };
    struct Writer {
        const char* name;
        std::function<void(const char*)> write;
        const char* written;
    } writers[] = {
        {"append.txt", [&](const char* n) { textWrite("file_text_open_append", n); }, "oldnew"},
        {"text.txt", [&](const char* n) { textWrite("file_text_open_write", n); }, "new"},
        {"bin.dat",
         [&](const char* n) {
             double h = Real("file_bin_open", {n, 1});
             for (char c : std::string("new")) Call("file_bin_write_byte", {h, c});
             Call("file_bin_close", {h});
         },
         "new"},
        {"copy.txt",
         [&](const char* n) {
             WriteFileText(Save("source.txt"), "new");
             Call("file_copy", {"source.txt", n});
         },
         "new"},
        {"cfg.ini",
         [&](const char* n) {
             Call("ini_open", {n});
             Call("ini_write_string", {"s", "k", "v"});
             Text("ini_close");
         },
         "old\r\n[s]\r\nk=\"v\"\r\n"},
    };
    for (const Writer& w : writers) {
        WriteFileText(Game("linked/") + w.name, "old");
        ASSERT_EQ(symlink((Game("linked/") + w.name).c_str(), Save(w.name).c_str()), 0);
        w.write(w.name);
        EXPECT_TRUE(isLink(w.name)) << w.name;
        EXPECT_EQ(ReadFileText(Game("linked/") + w.name), w.written) << w.name;
    }

    // A chain of links, the first naming the next by a relative name; a link naming no file yet.
    WriteFileText(Game("linked/chain.txt"), "old");
    ASSERT_EQ(symlink(Game("linked/chain.txt").c_str(), Save("chain2.txt").c_str()), 0);
    ASSERT_EQ(symlink("chain2.txt", Save("chain.txt").c_str()), 0);
    ASSERT_EQ(symlink(Game("linked/fresh.txt").c_str(), Save("fresh.txt").c_str()), 0);
    for (const char* name : {"chain.txt", "fresh.txt"}) {
        textWrite("file_text_open_write", name);
        EXPECT_TRUE(isLink(name)) << name;
        EXPECT_EQ(ReadFileText(Game("linked/") + name), "new") << name;
    }
    EXPECT_TRUE(isLink("chain2.txt"));

    // Links in a loop name no file: nothing is written and they stay as they are.
    ASSERT_EQ(symlink("loop2", Save("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", Save("loop2").c_str()), 0);
    textWrite("file_text_open_write", "loop1");
    EXPECT_TRUE(isLink("loop1"));
    EXPECT_TRUE(isLink("loop2"));

    // Deleting a link's name deletes the link, not its file.
    EXPECT_EQ(Real("file_delete", {"text.txt"}), 1);
    EXPECT_FALSE(isLink("text.txt"));
    EXPECT_EQ(ReadFileText(Game("linked/text.txt")), "new");
}

TEST_F(FileFunctions, OlderReadersTakeAtMostTenTwentyFourCharactersACall) {
    WriteFileText(Save("long.txt"), std::string(2000, 'x') + "\r\nend\r\n2.5");
    Call("file_open_read", {"long.txt"});
    EXPECT_EQ(Text("file_readln"), std::string(1024, 'x'));
    EXPECT_EQ(Text("file_readln"), std::string(976, 'x') + "\n");
    EXPECT_EQ(Real("file_eof"), 0);
    EXPECT_EQ(Text("file_read_string"), "end");
    EXPECT_EQ(Real("file_read_real"), 2.5);
    EXPECT_EQ(Real("file_eof"), 1);
    EXPECT_EQ(Text("file_read_string"), "");
    Call("file_close");
    Call("file_read_string");
    EXPECT_TRUE(Reported("File not opened for reading."));
    Call("file_eof");
    EXPECT_TRUE(Reported("File is not opened for reading."));
}

// ---- binary files ----------------------------------------------------------------------------------

TEST_F(FileFunctions, BinaryFilesReadAndWriteBytes) {
    int h = static_cast<int>(Real("file_bin_open", {"data.bin", 2}));
    ASSERT_EQ(h, 1);
    for (int b : {1, 2, 300}) Call("file_bin_write_byte", {h, b});
    EXPECT_EQ(Real("file_bin_size", {h}), 3);
    Call("file_bin_seek", {h, 1});
    EXPECT_EQ(Real("file_bin_read_byte", {h}), 2);
    EXPECT_EQ(Real("file_bin_read_byte", {h}), 44);
    EXPECT_EQ(Real("file_bin_position", {h}), 3);
    EXPECT_EQ(Real("file_bin_read_byte", {h}), 0);
    EXPECT_TRUE(Reported("Error reading byte."));
    Call("file_bin_close", {h});
    EXPECT_EQ(ReadFileText(Save("data.bin")), std::string("\x01\x02\x2C", 3));

    h = static_cast<int>(Real("file_bin_open", {"data.bin", 1}));
    EXPECT_EQ(Real("file_bin_read_byte", {h}), 0);
    EXPECT_TRUE(Reported("Error reading byte."));
    Call("file_bin_close", {h});
    EXPECT_EQ(Real("file_bin_open", {"missing.bin", 0}), -1);
    EXPECT_TRUE(Reported("Error opening binary file missing.bin"));
    for (const char* name : {"file_bin_size", "file_bin_position", "file_bin_read_byte"}) {
        Call(name, {h});
        EXPECT_TRUE(Reported("File is not opened.")) << name;
    }
    Call("file_bin_close", {h});
    EXPECT_TRUE(Reported("Trying to close unopened file."));
    Call("file_bin_rewrite", {h});
    EXPECT_TRUE(Reported("Trying to rewrite unopened file."));
}

// A shipped file is read where it lies but changed only as a save-area copy.
TEST_F(FileFunctions, BinaryWritesToAShippedFileLeaveItAlone) {
    WriteFileText(Game("level.dat"), "abc");
    int h = static_cast<int>(Real("file_bin_open", {"level.dat", 0}));
    EXPECT_EQ(Real("file_bin_read_byte", {h}), 'a');
    Call("file_bin_write_byte", {h, 'z'}); // read-only: nothing
    Call("file_bin_rewrite", {h});
    Call("file_bin_write_byte", {h, 'z'});
    Call("file_bin_close", {h});
    EXPECT_EQ(ReadFileText(Save("level.dat")), "z");
    EXPECT_EQ(ReadFileText(Game("level.dat")), "abc");

    WriteFileText(Game("other.dat"), "abc");
    h = static_cast<int>(Real("file_bin_open", {"other.dat", 2}));
    Call("file_bin_seek", {h, 1});
    Call("file_bin_write_byte", {h, 'Y'});
    Call("file_bin_close", {h});
    EXPECT_EQ(ReadFileText(Save("other.dat")), "aYc");
    EXPECT_EQ(ReadFileText(Game("other.dat")), "abc");
}

// A binary file changes on the disk only at its (last) close, whole: every order of writes, rewrites,
// seeks and closes, one or two handles (which share the file), and a game that never closes (the end
// of the run closes for it). In between, the file on the disk is the old one (a crash there loses
// nothing), the game finds no other file beside it and nothing is left beside it afterwards.
TEST_F(FileFunctions, BinaryFilesChangeOnDiskOnlyWhenClosed) {
    // Steps: a handle letter, then "=m" open in mode m ("a" opens in the row's mode first), "+bytes"
    // write, "!" rewrite, "@n" seek, "." close; "END" closes everything as the run's end does. The
    // texts are the file on the disk after each step.
    struct Step {
        const char* step;
        const char* disk;
    };
    const struct {
        int mode;
        std::vector<Step> steps;
    } rows[] = {
        {1, {{"a+xy", "old!"}, {"a!", "old!"}, {"a+z", "old!"}, {"a.", "z"}}},
        {1, {{"a.", ""}}},
        {2, {{"a.", "old!"}}},
        {2, {{"a@1", "old!"}, {"a+XY", "old!"}, {"a.", "oXY!"}}},
        {2, {{"a+q", "old!"}, {"a!", "old!"}, {"a.", ""}}},
        {2, {{"a+q", "old!"}, {"a!", "old!"}, {"a+1", "old!"}, {"a!", "old!"}, {"a+2", "old!"}, {"a.", "2"}}},
        {0, {{"a!", "old!"}, {"a+n", "old!"}, {"a.", "n"}}},
        {2, {{"a+Z", "old!"}, {"END", "Zld!"}}},
        {2,
         {{"b=2", "old!"},
          {"a+A", "old!"},
          {"b@1", "old!"},
          {"b+B", "old!"},
          {"a.", "old!"},
          {"b.", "ABd!"}}},
        {1, {{"b=1", "old!"}, {"b!", "old!"}, {"a+A", "old!"}, {"b.", "old!"}, {"a.", "A"}}},
    };
    std::string path = Save("save.bin");
    for (const auto& row : rows) {
        std::string trace = "mode " + std::to_string(row.mode);
        for (const Step& st : row.steps) trace += std::string(" ") + st.step;
        SCOPED_TRACE(trace);
        WriteFileText(path, "old!");
        double handles[2] = {Real("file_bin_open", {"save.bin", row.mode}), -1};
        for (const Step& st : row.steps) {
            SCOPED_TRACE(st.step);
            std::string step = st.step;
            double& h = handles[step[0] == 'b'];
            std::string arg = step.substr(2);
            if (step == "END")
                CloseAllFiles();
            else if (step[1] == '=')
                h = Real("file_bin_open", {"save.bin", std::stoi(arg)});
            else if (step[1] == '+')
                for (char c : arg) Call("file_bin_write_byte", {h, static_cast<unsigned char>(c)});
            else if (step[1] == '!')
                Call("file_bin_rewrite", {h});
            else if (step[1] == '@')
                Call("file_bin_seek", {h, std::stoi(arg)});
            else
                Call("file_bin_close", {h});
            EXPECT_EQ(printed, "");
            EXPECT_EQ(ReadFileText(path), st.disk);
            EXPECT_EQ(Find("*", 0), std::vector<std::string>{"save.bin"});
        }
        CloseAllFiles();
        EXPECT_EQ(ReadFileText(path), row.steps.back().disk);
    }
    // After a rewrite the file reads as empty and is written only.
    WriteFileText(path, "old!");
    double h = Real("file_bin_open", {"save.bin", 2});
    Call("file_bin_rewrite", {h});
    EXPECT_EQ(Real("file_bin_size", {h}), 0);
    EXPECT_EQ(Real("file_bin_position", {h}), 0);
    EXPECT_EQ(Real("file_bin_read_byte", {h}), 0);
    EXPECT_TRUE(Reported("Error reading byte."));
}

// Handles open on one file at once share it: a change made through any of them is kept, the file on
// the disk changes at the last close, and a read of the file in between (a binary or text read, a
// buffer load, file_exists) sees what was written so far. Steps: a handle letter, then "=kind" open
// ("bin1", "bin2" as file_bin_open's mode, "write", "append"), "+text" write (bytes, or a text and a
// line end), "@n" seek, "." close; "?" reads the file back. The texts are the file on the disk and, for
// "?", what the reads gave.
TEST_F(FileFunctions, HandlesOnOneFileKeepEveryChange) {
    struct Step {
        const char* step;
        const char* disk; // null: no file
    };
    const struct {
        const char* old; // null: no file before
        std::vector<Step> steps;
    } rows[] = {
        {"0123456789ab",
         {{"a=bin2", "0123456789ab"}, {"b=bin2", "0123456789ab"}, {"a+A", "0123456789ab"}, {"a.", "0123456789ab"},
          {"?A123456789ab", "0123456789ab"}, {"b@10", "0123456789ab"}, {"b+B", "0123456789ab"},
          {"?A123456789Bb", "0123456789ab"}, {"b.", "A123456789Bb"}}},
        // A file that is not there yet: the second open finds the first one's, not an empty one.
        {nullptr,
         {{"a=bin2", nullptr}, {"a+AA", nullptr}, {"b=bin2", nullptr}, {"?AA", nullptr}, {"b@1", nullptr},
          {"b+B", nullptr}, {"a+C", nullptr}, {"?ABC", nullptr}, {"a.", nullptr}, {"b.", "ABC"}}},
        {nullptr, {{"a=bin1", nullptr}, {"a+xy", nullptr}, {"?xy", nullptr}, {"b=bin2", nullptr}, {"b@2", nullptr},
                   {"b+z", nullptr}, {"b.", nullptr}, {"?xyz", nullptr}, {"a.", "xyz"}}},
        // Text: two logs appending, and a writer with an appender after it.
        {"log\r\n",
         {{"a=append", "log\r\n"}, {"b=append", "log\r\n"}, {"a+one", "log\r\none\r\n"},
          {"b+two", "log\r\none\r\ntwo\r\n"}, {"a.", "log\r\none\r\ntwo\r\n"},
          {"?log\r\none\r\ntwo\r\n", "log\r\none\r\ntwo\r\n"}, {"b+three", "log\r\none\r\ntwo\r\nthree\r\n"},
          {"b.", "log\r\none\r\ntwo\r\nthree\r\n"}}},
        // One writer: its lines wait in memory until the close, and every read meanwhile sees them.
        {"old",
         {{"a=write", "old"}, {"a+x", "old"}, {"?x\r\n", "old"}, {"a+y", "old"}, {"?x\r\ny\r\n", "old"},
          {"a.", "x\r\ny\r\n"}}},
        {"old",
         {{"a=write", "old"}, {"a+x", "old"}, {"b=append", "old"}, {"b+y", "old"}, {"?x\r\ny\r\n", "old"},
          {"a.", "old"}, {"b+z", "old"}, {"b.", "x\r\ny\r\nz\r\n"}}},
        // An appender joined by a writer that updates: what was appended is where the update starts.
        {"log",
         {{"a=append", "log"}, {"a+1", "log1\r\n"}, {"b=bin2", "log1\r\n"}, {"b+L", "log1\r\n"},
          {"a+2", "log1\r\n"}, {"?Log1\r\n2\r\n", "log1\r\n"}, {"b.", "log1\r\n"}, {"a.", "Log1\r\n2\r\n"}}},
    };
    std::string path = Save("shared.txt");
    auto onDisk = [&]() -> std::string { return Exists(path) ? ReadFileText(path) : "(none)"; };
    // What a binary read, a text read, a buffer load and file_exists give, when they agree.
    auto readBack = [&]() -> std::string {
        std::string bin, text, buffer;
        double h = Real("file_bin_open", {"shared.txt", 0});
        for (int n = h >= 1 ? static_cast<int>(Real("file_bin_size", {h})) : 0; n > 0; --n)
            bin.push_back(static_cast<char>(Real("file_bin_read_byte", {h})));
        Call("file_bin_close", {h});
        h = Real("file_text_open_read", {"shared.txt"});
        while (h >= 1 && Real("file_text_eof", {h}) == 0) text += Text("file_text_readln", {h});
        Call("file_text_close", {h});
        double b = Real("buffer_load", {"shared.txt"});
        for (int i = 0, n = b >= 0 ? static_cast<int>(Real("buffer_get_size", {b})) : 0; i < n; ++i)
            buffer.push_back(static_cast<char>(Real("buffer_peek", {b, i, 1})));
        Call("buffer_delete", {b});
        if (Real("file_exists", {"shared.txt"}) != 1) return "file_exists answers 0";
        return bin == text && text == buffer ? bin : "bin " + bin + ", text " + text + ", buffer " + buffer;
    };
    for (const auto& row : rows) {
        std::string trace;
        for (const Step& st : row.steps) trace += std::string(" ") + st.step;
        SCOPED_TRACE(trace);
        unlink(path.c_str());
        if (row.old) WriteFileText(path, row.old);
        double handles[2] = {-1, -1};
        bool text[2] = {false, false};
        for (const Step& st : row.steps) {
            SCOPED_TRACE(st.step);
            std::string step = st.step, arg = step.size() > 2 ? step.substr(2) : "";
            double& h = handles[step[0] == 'b'];
            bool& isText = text[step[0] == 'b'];
            if (step[0] == '?') {
                EXPECT_EQ(readBack(), step.substr(1));
            } else if (step[1] == '=') {
                isText = arg == "write" || arg == "append";
                if (isText)
                    h = Real(arg == "write" ? "file_text_open_write" : "file_text_open_append", {"shared.txt"});
                else
                    h = Real("file_bin_open", {"shared.txt", arg[3] - '0'});
                EXPECT_GE(h, 1);
            } else if (step[1] == '+' && isText) {
                Call("file_text_write_string", {h, arg});
                Call("file_text_writeln", {h});
            } else if (step[1] == '+') {
                for (char c : arg) Call("file_bin_write_byte", {h, static_cast<unsigned char>(c)});
            } else if (step[1] == '@') {
                Call("file_bin_seek", {h, std::stoi(arg)});
            } else {
                Call(isText ? "file_text_close" : "file_bin_close", {h});
            }
            EXPECT_EQ(onDisk(), st.disk ? st.disk : "(none)");
        }
        CloseAllFiles();
    }
}

// A file opened for appending grows in place: its lines are on the disk as soon as they are written,
// so a run killed then keeps them, and a write that fails (the file may grow no further) is taken
// back whole, leaving no part of it; the next one that fits is written.
TEST_F(FileFunctions, AppendingKeepsEveryLineUpToACrashAndNoPartOfAFailedOne) {
    std::string path = Save("log.txt");
    WriteFileText(path, "start\r\n");
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        double h = Real("file_text_open_append", {"log.txt"});
        for (const char* line : {"one", "two"}) {
            Call("file_text_write_string", {h, line});
            Call("file_text_writeln", {h});
        }
        raise(SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(ReadFileText(path), "start\r\none\r\ntwo\r\n");

    // Files may grow to 200 bytes (room for the console line the test captures in a file): the long
    // line would take the log past that, part of it is written, and that part is taken back.
    std::fflush(nullptr);
    child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 200;
        setrlimit(RLIMIT_FSIZE, &limit);
        double h = Real("file_text_open_append", {"log.txt"});
        Call("file_text_write_string", {h, std::string(300, 'x')});
        bool reported = Reported("Could not append to " + path + " (File too large): it is kept as it was before");
        Call("file_text_write_string", {h, "ok"});
        Call("file_text_close", {h});
        _exit(reported && printed.empty() ? 0 : 1);
    }
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFileText(path), "start\r\none\r\ntwo\r\nok");
}

// Temporary files are named so that no game file can look like one: the names are kept from games.
// Listings leave temporary files out; the start removes those no running writer holds (left by a
// killed run), of the spelling of today and of the one before, in every folder of the save area and
// where its links lead (a linked folder and below it, the folder of a linked file, a link in a linked
// folder; a link back up is walked once), and nothing else.
TEST_F(FileFunctions, OnlyLeftTemporaryFilesAreRemovedAndNoneIsListed) {
    // Game files whose names come near a temporary file's.
    const char* lookAlikes[] = {"qvpart.1.2", ".qvpart.1.2", "save.bin.tmp123_4", "x\\qvpart.1.2", "qvpart~1.2",
                                ".qvpart-1.2"};
    for (const char* name : lookAlikes) {
        double h = Real("file_bin_open", {name, 1});
        Call("file_bin_close", {h});
    }
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    std::string dead = std::to_string(gone), mine = std::to_string(getpid());
    mkdir(Save("sub").c_str(), 0755);
    mkdir(Game("elsewhere").c_str(), 0755);
    ASSERT_EQ(symlink(Game("elsewhere").c_str(), Save("link").c_str()), 0);
    struct Temp {
        std::string path;
        bool left;
    } temps[] = {
        {Save(".qvpart~" + dead + ".0"), true},
        {Save("sub/.qvpart~" + dead + ".1"), true},
        {Save(".qvpart~" + mine + ".99999"), true},        // this process's id, but written by no one here
        {Save(".qvpart~1.0"), false},                      // a process that runs
        {Game("elsewhere/.qvpart~" + dead + ".2"), true}, // reached through a link
        {Save(".qvpart~" + dead + ".x"), false},           // not a name the writer makes
        {Save(".QVPART~" + dead + ".3"), false},           // nor is this
        // The spelling of runs before (on disks that take it).
        {Save("\\qvpart." + dead + ".4"), true},
        {Save("sub/\\qvpart." + dead + ".5"), true},
        {Save("\\qvpart.1.6"), false},
    };
    for (const Temp& t : temps) WriteFileText(t.path, "partial");
    double open = Real("file_bin_open", {"open.bin", 1}); // a writer at work: its temporary file stays
    Call("file_bin_write_byte", {open, 7});

    std::vector<std::string> listed = Find("*", 0);
    std::vector<std::string> expected = {".qvpart-1.2", ".qvpart.1.2", "qvpart.1.2", "qvpart~1.2", "save.bin.tmp123_4"};
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(Find("*", 16), (std::vector<std::string>{".qvpart-1.2", ".qvpart.1.2", "link", "qvpart.1.2", "qvpart~1.2",
                                                       "save.bin.tmp123_4", "sub", "x", "elsewhere"}));
    EXPECT_EQ(Find("sub/*", 0), std::vector<std::string>{});
    EXPECT_EQ(Real("file_attributes", {"sub/*", 0}), 0);

    // A save linked onto another drive (the file there, and one the link names before it exists), a
    // folder below a linked one, a link inside a linked folder, and a link back up to the folder that
    // holds the save area (and so the save area itself).
    for (const char* folder : {"elsewhere/deeper", "drive", "far", "far/below"}) mkdir(Game(folder).c_str(), 0755);
    WriteFileText(Game("drive/save.dat"), "old");
    ASSERT_EQ(symlink(Game("drive/save.dat").c_str(), Save("save.dat").c_str()), 0);
    ASSERT_EQ(symlink("../../game/far/below/new.dat", Save("sub/new.dat").c_str()), 0);
    ASSERT_EQ(symlink(Game("far").c_str(), Game("elsewhere/far").c_str()), 0);
    ASSERT_EQ(symlink(area.root().c_str(), Save("up").c_str()), 0);
    const Temp linkedTemps[] = {
        {Game("elsewhere/deeper/.qvpart~" + dead + ".7"), true},
        {Game("drive/.qvpart~" + dead + ".8"), true},
        {Game("far/below/.qvpart~" + dead + ".9"), true},
        {Game("far/.qvpart~" + dead + ".10"), true},
        {Game(".qvpart~" + dead + ".11"), true}, // beside the game, reached through the link up
        {Game("drive/.qvpart~1.12"), false},
    };
    for (const Temp& t : linkedTemps) WriteFileText(t.path, "partial");
    double linked = Real("file_bin_open", {"save.dat", 1}); // a writer through a link: its file stays too
    Call("file_bin_write_byte", {linked, 8});

    EXPECT_EQ(File_RemoveLeftPartials(area.save()), 11);
    for (const Temp& t : temps) EXPECT_EQ(Exists(t.path), !t.left) << t.path;
    for (const Temp& t : linkedTemps) EXPECT_EQ(Exists(t.path), !t.left) << t.path;
    for (const char* name : lookAlikes) EXPECT_EQ(Real("file_exists", {name}), 1) << name;
    expected.push_back("save.dat");
    EXPECT_EQ(Find("*", 0), expected);
    Call("file_bin_close", {open});
    EXPECT_EQ(ReadFileText(Save("open.bin")), "\x07");
    Call("file_bin_close", {linked});
    EXPECT_EQ(ReadFileText(Game("drive/save.dat")), "\x08");
}

// Names beginning with ".qvpart~", in any case and in any folder of a path, are the temporary files':
// every use of one by a game is refused with a console line, and nothing is made or touched.
TEST_F(FileFunctions, NamesKeptForTemporaryFilesAreRefused) {
    WriteFileText(Save(".qvpart~1.0"), "a writer's"); // a file of another process that runs (pid 1)
    const char* kept[] = {".qvpart~1.0", ".QVPART~1.0", ".qvpart~", "sub/.Qvpart~x/save.txt", "sub\\.qvpart~2.0",
                          ".qvpart~1.0/"};
    for (const char* name : kept) {
        SCOPED_TRACE(name);
        double h = Real("file_text_open_write", {name});
        EXPECT_EQ(h, -1);
        EXPECT_TRUE(Reported("names beginning with \".qvpart~\" are kept for the engine's temporary files")) << printed;
        for (const char* call : {"file_text_open_append", "file_text_open_read"})
            EXPECT_EQ(Real(call, {name}), -1) << call;
        EXPECT_EQ(Real("file_bin_open", {name, 2}), -1);
        EXPECT_EQ(Real("file_exists", {name}), 0);
        EXPECT_EQ(Real("file_delete", {name}), 0);
        EXPECT_EQ(Real("file_rename", {name, "taken.txt"}), 0);
        EXPECT_EQ(Real("file_copy", {"nothing.txt", name}), -1);
        double b = Real("buffer_create", {4, 1, 1});
        Call("buffer_save", {b, name});
        Call("buffer_delete", {b});
        Call("directory_create", {name});
    }
    WriteFileText(Save("plain.txt"), "mine");
    EXPECT_EQ(Real("file_rename", {"plain.txt", ".qvpart~1.0"}), 0);
    EXPECT_EQ(Real("file_copy", {"plain.txt", ".qvpart~1.0"}), -1);
    EXPECT_EQ(ReadFileText(Save(".qvpart~1.0")), "a writer's");
    EXPECT_EQ(Find("*", 16), std::vector<std::string>{"plain.txt"});
}

// A temporary file's name does not grow with the target's: a name near the system's limit still saves.
TEST_F(FileFunctions, ANameNearTheLengthLimitStillSaves) {
    std::string name(250, 'n');
    double h = Real("file_bin_open", {name, 1});
    Call("file_bin_write_byte", {h, 'x'});
    Call("file_bin_close", {h});
    EXPECT_EQ(printed, "");
    EXPECT_EQ(ReadFileText(Save(name)), "x");
}

// A run killed at any moment of a binary write leaves the old file whole; what it left beside it is
// never listed and goes at the next start.
TEST_F(FileFunctions, ARunKilledWhileWritingLeavesTheOldFile) {
    const char* steps[] = {"open", "write", "rewrite", "write", "close"};
    std::string path = Save("save.bin");
    for (int done = 1; done <= 5; ++done) {
        SCOPED_TRACE(done);
        WriteFileText(path, "old!");
        std::fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            double h = -1;
            for (int i = 0; i < done; ++i) {
                std::string step = steps[i];
                if (step == "open") h = Real("file_bin_open", {"save.bin", 2});
                if (step == "write") Call("file_bin_write_byte", {h, 'N'});
                if (step == "rewrite") Call("file_bin_rewrite", {h});
                if (step == "close") Call("file_bin_close", {h});
            }
            raise(SIGKILL);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(ReadFileText(path), done == 5 ? "N" : "old!");
        EXPECT_EQ(Find("*", 0), std::vector<std::string>{"save.bin"});
        EXPECT_EQ(File_RemoveLeftPartials(area.save()), done == 5 ? 0 : 1);
        EXPECT_EQ(Find("*", 16), std::vector<std::string>{"save.bin"});
    }
}

// ---- the file system -------------------------------------------------------------------------------

TEST_F(FileFunctions, OnlySaveAreaFilesAreDeletedRenamedOrReplaced) {
    WriteFileText(Game("shipped.txt"), "game");
    EXPECT_EQ(Real("file_exists", {"shipped.txt"}), 1);
    EXPECT_EQ(Real("file_delete", {"shipped.txt"}), 0);
    EXPECT_EQ(Real("file_rename", {"shipped.txt", "moved.txt"}), 0);
    EXPECT_TRUE(Exists(Game("shipped.txt")));

    EXPECT_EQ(Real("file_copy", {"shipped.txt", "copy.txt"}), 0);
    EXPECT_EQ(ReadFileText(Save("copy.txt")), "game");
    EXPECT_EQ(Real("file_copy", {"copy.txt", "copy.txt"}), 0); // onto itself: kept whole
    EXPECT_EQ(ReadFileText(Save("copy.txt")), "game");
    EXPECT_EQ(Real("file_copy", {"nothing.txt", "x.txt"}), -1);
    EXPECT_TRUE(Reported("Unable to open source file nothing.txt"));
    EXPECT_EQ(Real("file_copy", {"shipped.txt", "../x.txt"}), -1);
    EXPECT_TRUE(Reported("Unable to open destination file ../x.txt"));

    WriteFileText(Save("taken.txt"), "keep");
    EXPECT_EQ(Real("file_rename", {"copy.txt", "taken.txt"}), 0); // never replaces
    EXPECT_EQ(Real("file_rename", {"copy.txt", "renamed.txt"}), 1);
    EXPECT_EQ(ReadFileText(Save("taken.txt")), "keep");
    EXPECT_EQ(Real("file_delete", {"renamed.txt"}), 1);
    EXPECT_FALSE(Exists(Save("renamed.txt")));
    EXPECT_EQ(Real("file_delete", {"../data"}), 0);
}

int NoNoReplaceRename(const char*, const char*) {
    errno = EINVAL; // FUSE file systems without the flag
    return -1;
}
int NoLinks(const char*, const char*) {
    errno = EPERM; // FAT, exFAT: no hard links
    return -1;
}

// On disks with neither the no-replace rename nor hard links (exFAT and FAT through FUSE), file_rename
// still moves a file to a free name, and still never replaces one, whatever its case.
TEST_F(FileFunctions, RenameWorksWithoutNoReplaceRenamesAndLinks) {
    Process_SetMoveHooks({NoNoReplaceRename, NoLinks});
    WriteFileText(Save("a.txt"), "a");
    WriteFileText(Save("taken.txt"), "keep");
    mkdir(Save("sub").c_str(), 0755);
    const struct {
        const char *from, *to;
        double answer;
        const char* left; // the file that holds "a" afterwards
    } steps[] = {
        {"a.txt", "b.txt", 1, "b.txt"},
        {"b.txt", "taken.txt", 0, "b.txt"},
        {"b.txt", "sub/c.txt", 1, "sub/c.txt"},
        {"sub/c.txt", "sub/c.txt", 0, "sub/c.txt"},
        {"sub/c.txt", "missing/d.txt", 0, "sub/c.txt"},
        {"nothing.txt", "e.txt", 0, "sub/c.txt"},
        {"sub/c.txt", "a.txt", 1, "a.txt"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.from) + " -> " + step.to);
        EXPECT_EQ(Real("file_rename", {step.from, step.to}), step.answer);
        EXPECT_EQ(ReadFileText(Save(step.left)), "a");
        EXPECT_EQ(ReadFileText(Save("taken.txt")), "keep");
    }
    Process_SetMoveHooks({});
}

TEST_F(FileFunctions, FoldersAreMadeAndRemovedInTheSaveAreaOnly) {
    mkdir(Game("shipped_dir").c_str(), 0755);
    EXPECT_EQ(Real("directory_exists", {"shipped_dir"}), 1);
    Call("directory_create", {"a/b"});
    EXPECT_EQ(Real("directory_exists", {"a\\b"}), 1);
    WriteFileText(Save("a/b/f.txt"), "x");
    ASSERT_EQ(symlink(Game("").c_str(), Save("a/link").c_str()), 0);
    Call("directory_destroy", {"a"});
    EXPECT_FALSE(Exists(Save("a")));
    EXPECT_TRUE(Exists(Game("shipped_dir"))); // the link was removed, not followed
    for (const char* name : {"", ".", "../data"}) Call("directory_destroy", {name});
    EXPECT_TRUE(Exists(area.save()));
}

TEST_F(FileFunctions, FindingListsEachNameOnceByAttributes) {
    WriteFileText(Save("a.txt"), "");
    WriteFileText(Save(".hidden"), "");
    mkdir(Save("folder").c_str(), 0755);
    WriteFileText(Game("A.TXT"), "");
    WriteFileText(Game("b.txt"), "");
    WriteFileText(Game("a.txt"), "");
    chmod(Game("b.txt").c_str(), 0444);

    EXPECT_EQ(Find("*", 0), (std::vector<std::string>{".hidden", "a.txt", "A.TXT", "b.txt"}));
    EXPECT_EQ(Find("*.*", 16), (std::vector<std::string>{".hidden", "a.txt", "folder", "A.TXT", "b.txt"}));
    EXPECT_EQ(Find("*", 2), (std::vector<std::string>{".hidden"}));
    EXPECT_EQ(Find("*", 1), (std::vector<std::string>{"b.txt"}));
    EXPECT_EQ(Find("?.TXT", 0), (std::vector<std::string>{"a.txt", "A.TXT", "b.txt"}));
    EXPECT_EQ(Find("nothing*", 0), std::vector<std::string>{});
    EXPECT_EQ(Text("file_find_next"), "");

    EXPECT_EQ(Real("file_attributes", {"folder", 0}), 16);
    EXPECT_EQ(Real("file_attributes", {"b.txt", 0}), 33);
    EXPECT_EQ(Real("file_attributes", {".hidden", 0}), 34);
    EXPECT_EQ(Real("file_attributes", {"none", 0}), 0);
}

TEST_F(FileFunctions, FileNamesSplitAsTheCLibraryDoes) {
    struct Case {
        const char* fn;
        const char* path;
        const char* expected;
    } cases[] = {
        {"filename_name", "C:\\games\\save.txt", "save.txt"},
        {"filename_path", "C:\\games\\save.txt", "C:\\games"},
        {"filename_dir", "C:\\games\\save.txt", "C:\\games"},
        {"filename_dir", "C:\\games\\\\save.txt", "C:\\games"},
        {"filename_path", "\\save.txt", ""},
        {"filename_name", "dir/a.b/c", "c"},
        {"filename_drive", "C:\\games\\save.txt", "C:"},
        {"filename_drive", "games\\save.txt", ""},
        {"filename_ext", "C:\\games\\save.txt", ".txt"},
        {"filename_ext", "dir.old\\a", ""},
        {"filename_ext", "a.tar.gz", ".gz"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.fn, {c.path}), c.expected) << c.fn << " " << c.path;
    EXPECT_EQ(Text("filename_change_ext", {"a.txt", ".dat"}), "a.dat");
    EXPECT_EQ(Text("filename_change_ext", {"a", ".dat"}), "a..dat");
    EXPECT_EQ(Text("filename_change_ext", {"dir.old\\a", ".dat"}), "dir.dat");
    EXPECT_EQ(Text("filename_change_ext", {"a", ""}), "");
}

TEST_F(FileFunctions, ProgramsAndTheEnvironment) {
    std::string out = area.root() + "/waited.txt";
    EXPECT_EQ(Real("execute_program", {"/bin/sh", "-c \"echo ran > " + out + "\"", 0.5}), 0);
    EXPECT_EQ(ReadFileText(out), "ran\n");
    EXPECT_EQ(Real("execute_program", {"/no/such/program", "", 0.4}), -1);
    EXPECT_TRUE(Reported("Cannot execute /no/such/program"));

    setenv("QV_FILE_TEST", "value", 1);
    EXPECT_EQ(Text("environment_get_variable", {"QV_FILE_TEST"}), "value");
    unsetenv("QV_FILE_TEST");
    EXPECT_EQ(Text("environment_get_variable", {"QV_FILE_TEST"}), "");
}

// ---- registry, INI and parameters ------------------------------------------------------------------

TEST_F(FileFunctions, RegistryNamesIgnoreCase) {
    Call("registry_write_string", {"Score", "10"});
    Call("registry_write_string", {"name", "ann"});
    Call("registry_write_real", {"level", 2.5});
    Call("registry_write_string", {"SCORE", "12"});
    EXPECT_EQ(Text("registry_read_string", {"score"}), "12");
    EXPECT_EQ(Real("registry_read_real", {"SCORE"}), 12);
    EXPECT_EQ(Text("registry_read_string", {"NAME"}), "ann");
    EXPECT_EQ(Text("registry_read_string", {"Level"}), "2.500000");
    EXPECT_EQ(Real("registry_read_real", {"level"}), 2.5);
    EXPECT_EQ(Real("registry_exists", {"LEVEL"}), 1);
    EXPECT_EQ(Real("registry_exists", {"other"}), 0);
    EXPECT_EQ(Real("registry_read_real", {"other"}), 0);
    Call("registry_write_string_ext", {"key", "score", "1"});
    EXPECT_EQ(Text("registry_read_string_ext", {"key", "score"}), "");
    EXPECT_EQ(Real("registry_exists_ext", {"key", "score"}), 0);
}

TEST_F(FileFunctions, IniValuesAreWrittenQuotedWithCrLf) {
    EXPECT_EQ(Text("ini_close"), "");
    EXPECT_EQ(printed, "");
    EXPECT_EQ(Real("ini_read_real", {"s", "k", 4.5}), 4.5);
    EXPECT_TRUE(Reported("Trying to read from undefined INI file"));
    Call("ini_key_delete", {"s", "k"});
    EXPECT_TRUE(Reported("Trying to change undefined INI file"));

    Call("ini_open", {"cfg.ini"});
    Call("ini_write_string", {"game", "name", "Ann"});
    Call("ini_write_real", {"game", "big", 1e300});
    Call("ini_write_real", {"game", "score", 2.5});
    std::string text = Text("ini_close");
    EXPECT_EQ(ReadFileText(Save("cfg.ini")), text);
    EXPECT_NE(text.find("name=\"Ann\"\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("score=\"2.500000\"\r\n"), std::string::npos) << text;

    Call("ini_open", {"cfg.ini"});
    EXPECT_EQ(Real("ini_read_real", {"game", "big", 0}), 1e300);
    EXPECT_EQ(Text("ini_read_string", {"game", "name", ""}), "Ann");
    EXPECT_EQ(Text("ini_read_string", {"game", "none", 3.7}), "3");
    EXPECT_EQ(Text("ini_read_string", {"game", "none", "dflt"}), "dflt");
    EXPECT_EQ(Real("ini_key_exists", {"game", "score"}), 1);
    EXPECT_EQ(Real("ini_section_exists", {"Game"}), 0);
    Call("ini_write_string", {"game", "name", 5});
    EXPECT_TRUE(Reported("Wrong argument types for ini_write_string"));
    Call("ini_read_real", {"game", "name", "x"});
    EXPECT_TRUE(Reported("ini_read_real wrong type of arguments"));
    Call("ini_section_delete", {"game"});
    EXPECT_EQ(Real("ini_section_exists", {"game"}), 0);

    Call("ini_open_from_string", {"[a]\nb = 1\n"});
    EXPECT_EQ(Real("ini_read_real", {"a", "b", 0}), 1);
    Text("ini_close");
    EXPECT_EQ(ReadFileText(Save("cfg.ini")).find("name"), std::string::npos); // the delete was written back
}

// A settings file a player edited by hand, as the game finds it in its save area: after each save it
// differs from the player's only in the value the game wrote.
TEST_F(FileFunctions, AnIniFileKeepsWhatTheGameDidNotChange) {
    const std::string player = kPlayerSettings;
    WriteFileText(Save("settings.ini"), player);
    std::string expected = player;
    for (auto [key, from, to] :
         {std::tuple{"volume", "0.5", "0.800000"}, std::tuple{"sfx", "0.75", "0.100000"}}) {
        Call("ini_open", {"settings.ini"});
        EXPECT_EQ(Real("ini_read_real", {"audio", "volume", -1}), key == std::string("volume") ? 0.5 : 0.8);
        EXPECT_EQ(Real("ini_read_real", {"audio", "music", -1}), 0.25);
        Call("ini_write_real", {"audio", key, std::atof(to)});
        Text("ini_close");
        expected.replace(expected.find(std::string(key) + " = " + from),
                         std::strlen(key) + 3 + std::strlen(from), std::string(key) + " = " + to);
        EXPECT_EQ(ReadFileText(Save("settings.ini")), expected) << "after writing " << key;
    }
}

// Every value the game can write reads back equal after the file is closed and opened again; what the
// file cannot hold is refused with a line naming the section and the key.
TEST_F(FileFunctions, WhatTheGameWritesToAnIniFileReadsBackTheSame) {
    const char* values[] = {"{\"item\":\"Bob's sword\",\"note\":\"it's \\\"fine\\\"\"}",
                            "it's \"fine\"; really",
                            "# not a comment ; nor this",
                            "  blanks at both ends  ",
                            "trailing ",
                            "",
                            "'\"",
                            "\"quoted\""};
    Call("ini_open", {"values.ini"});
    for (size_t i = 0; i < std::size(values); ++i)
        Call("ini_write_string", {"values", "v" + std::to_string(i), values[i]});
    Text("ini_close");
    Call("ini_open", {"values.ini"});
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(Text("ini_read_string", {"values", "v" + std::to_string(i), "(none)"}), values[i]);

    struct Refused {
        const char* section;
        const char* key;
        const char* value;
        const char* why;
    } refused[] = {
        {"values", "lines", "one\ntwo", "a value cannot hold a line break"},
        {"values", "a=b", "1", "a key name cannot hold"},
        {"values", " lead", "1", "a key name cannot hold"},
        {"values", "[z", "1", "a key name cannot hold"},
        {"a]b", "key", "1", "a section name cannot hold \"]\" or a line break"},
    };
    for (const Refused& r : refused) {
        Call("ini_write_string", {r.section, r.key, r.value});
        EXPECT_TRUE(Reported("Cannot write key \"" + std::string(r.key) + "\" of section \"" + r.section +
                             "\" to an INI file: " + r.why))
            << printed;
        EXPECT_EQ(Real("ini_key_exists", {r.section, r.key}), 0);
    }
    Call("ini_write_real", {"values", "a=b", 2});
    EXPECT_TRUE(Reported("Cannot write key \"a=b\" of section \"values\""));
    Text("ini_close");
}

TEST_F(FileFunctions, ParametersOutsideTheListAreEmpty) {
    EXPECT_EQ(Real("parameter_count"), Parameter_Count());
    EXPECT_EQ(Text("parameter_string", {-1}), "");
    EXPECT_EQ(Text("parameter_string", {Parameter_Count()}), "");
}

// ---- base64 and digests ----------------------------------------------------------------------------

TEST_F(FileFunctions, Base64AndDigestsOfStringsAndFiles) {
    struct Case {
        const char* fn;
        const char* text;
        const char* expected;
    } cases[] = {
        {"base64_encode", "ab", "YWI="},
        {"base64_encode", "abc", "YWJj"},
        {"base64_decode", "YW=Jj", "a"},
        {"base64_decode", "YW*Jj", "a"},
        {"base64_decode", "YQBi", "a"}, // stops at the zero byte
        {"base64_decode", "YWJj", "abc"},
        {"md5_string_unicode", "a", "4144e195f46de78a3623da7364d04f11"},
        {"md5_string_unicode", "\xC3\xA9", "ed71e8ffd3d8c47c1a2e22c53cd384aa"},
        // UTF-16 of the text: a pair for a character beyond U+FFFF, U+FFFD for a malformed one.
        {"md5_string_unicode", "\xF0\x9F\x98\x80", "713b431f5caa0d142bea157989c96852"},
        {"sha1_string_unicode", "\xF0\x9F\x98\x80", "bd4b6549a78e142a44eb9a0a512f83a787e96967"},
        {"md5_string_unicode", "a\x80" "b", "282b743f0e572bf22d391b8091638d62"},
        {"md5_string_utf8", "\xC3\xA9", "66ddcd97cfdeabb2f6fb8a999b4bc76f"},
        {"sha1_string_utf8", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1_string_unicode", "a", "0a04b971b03da607ce6c455184037b660ca89f78"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.fn, {c.text}), c.expected) << c.fn << " " << c.text;
    for (const char* fn : {"base64_encode", "md5_string_utf8", "sha1_file"}) EXPECT_EQ(Text(fn, {1.5}), "") << fn;
    EXPECT_EQ(Text("md5_string_utf8", {"a", "b"}), "");

    WriteFileText(Game("both.txt"), "game copy");
    EXPECT_EQ(Text("sha1_file", {"both.txt"}), "b7466c7f6c6215c3ac3436254a30af77f318cc10");
    WriteFileText(Save("both.txt"), "save copy");
    EXPECT_EQ(Text("sha1_file", {"both.txt"}), "0390d8cb720695eeed6646a5639c5af504f93499");
    EXPECT_EQ(Text("md5_file", {"both.txt"}), "0a3da00edef4b5059db16c1b0799bbfb");
    EXPECT_EQ(Text("md5_file", {"missing.txt"}), "");
    EXPECT_EQ(printed, "");
}

} // namespace
