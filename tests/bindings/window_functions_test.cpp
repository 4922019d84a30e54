// The clipboard, the title bar, the native handles and the process priority, on the headless window.
#include <SDL.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "builtin_call.h"
#include "platform/window.h"

namespace {

class WindowFunctions : public BuiltinCall {
protected:
    void TearDown() override {
        Window_Destroy();
        BuiltinCall::TearDown();
    }
};

TEST_F(WindowFunctions, ClipboardTextRoundTripsAsUtf8) {
    Call("clipboard_set_text", {"h\xC3\xA9llo"});
    EXPECT_EQ(Real("clipboard_has_text"), 1);
    EXPECT_EQ(Text("clipboard_get_text"), "h\xC3\xA9llo");
    // An empty text is still a text.
    Call("clipboard_set_text", {""});
    EXPECT_EQ(Real("clipboard_has_text"), 1);
    EXPECT_EQ(Text("clipboard_get_text"), "");
}

TEST_F(WindowFunctions, TitleAndHandles) {
    // Before a window and a device: null pointers, and a title with nowhere to go.
    VMValue handle = Call("window_handle");
    EXPECT_EQ(handle.kind, VALUE_PTR);
    EXPECT_EQ(handle.ptr, nullptr);
    VMValue device = Call("window_device");
    EXPECT_EQ(device.kind, VALUE_PTR);
    EXPECT_EQ(device.ptr, nullptr);
    Call("set_application_title", {"nowhere"});

    bool made = false;
    CaptureStdout([&] { made = CreateMainWindow(160, 120, 0, "caption"); });
    if (!made) GTEST_SKIP() << "no SDL window here";
    handle = Call("window_handle");
    EXPECT_EQ(handle.ptr, Window_Handle());
    EXPECT_NE(handle.ptr, nullptr);

    Call("set_application_title", {"Level 2"});
    EXPECT_STREQ(SDL_GetWindowTitle(static_cast<SDL_Window*>(Window_Handle())), "Level 2");
    EXPECT_STREQ(Window_GetCaption(), "caption");
    Call("set_application_title", {3}); // only a string changes it
    EXPECT_STREQ(Window_GetTitle(), "Level 2");
}

// Run in a child: the nice value cannot be lowered again without rights.
TEST_F(WindowFunctions, ProgramPriorityIsTheNiceValue) {
    auto niceAfter = [](double priority) {
        pid_t child = fork();
        if (child == 0) {
            VMValue args[1] = {MakeReal(priority)};
            VMValue result = MakeReal(0);
            int id = -1;
            FindFunction("set_program_priority", &id);
            Builtin_Row(id)->fn(result, nullptr, nullptr, 1, args);
            errno = 0;
            int nice = getpriority(PRIO_PROCESS, 0);
            _exit(nice + 20); // 0 .. 39
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) - 20 : 99;
    };
    int start = getpriority(PRIO_PROCESS, 0);
    // Raising the priority needs rights; refused, it changes nothing and reports nothing.
    int raised = niceAfter(3);
    EXPECT_TRUE(raised == -20 || raised == start) << raised;
    // With the rights (root), a nice value below the one the tests run at is taken as well.
    auto expected = [&](int nice) { return raised == -20 ? nice : std::max(start, nice); };
    EXPECT_EQ(niceAfter(-3), 19);
    EXPECT_EQ(niceAfter(-2.5), expected(10)); // rounds to -2
    EXPECT_EQ(niceAfter(-1), expected(5));
    EXPECT_EQ(niceAfter(4), expected(0));
}

} // namespace
