#include "platform/lazy_library.h"

#include <gtest/gtest.h>


namespace {

double (*g_cos)(double) = nullptr;
double (*g_sin)(double) = nullptr;
void (*g_absent)() = nullptr;

TEST(LazyLibrary, FillsEveryExportOnFirstUseAndKeepsTheAnswer) {
    const LazyExport exports[] = {LazyFunction("cos", g_cos), LazyFunction("sin", g_sin)};
    LazyLibrary library{"libm.so.6", "tests", exports};
    std::string why = "untouched";
    ASSERT_TRUE(LazyLibrary_Load(library, &why));
    EXPECT_EQ(why, "untouched");
    ASSERT_NE(g_cos, nullptr);
    EXPECT_DOUBLE_EQ(g_cos(0.0), 1.0);
    EXPECT_DOUBLE_EQ(g_sin(0.0), 0.0);
    EXPECT_TRUE(LazyLibrary_Load(library, nullptr));
}

// A library or an export that is missing is reported when the feature is first used, naming the
// library and what needs it, and leaves no half-filled table behind; asking again gives the same answer.
TEST(LazyLibrary, MissingLibraryOrExportIsAClearErrorAtFirstUse) {
    struct Case {
        const char* soname;
        const char* expected;
    } cases[] = {
        {"libquillvane-absent.so.0", "libquillvane-absent.so.0 (needed for testing) could not be opened: "},
        {"libm.so.6", "libm.so.6 (needed for testing) has no quillvane_absent_export"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soname);
        g_cos = nullptr;
        g_absent = nullptr;
        const LazyExport exports[] = {LazyFunction("cos", g_cos), LazyFunction("quillvane_absent_export", g_absent)};
        LazyLibrary library{c.soname, "testing", exports};
        std::string why;
        EXPECT_FALSE(LazyLibrary_Load(library, &why));
        EXPECT_EQ(why.rfind(c.expected, 0), 0u) << why;
        EXPECT_EQ(g_cos, nullptr);
        std::string again;
        EXPECT_FALSE(LazyLibrary_Load(library, &again));
        EXPECT_EQ(again, why);
    }
}

} // namespace
