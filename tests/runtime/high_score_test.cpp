/*
 * Checks the high-score table through its global functions: the order of rows, rows out of range,
 * the encoded bytes and which of them a load accepts. The table is shared state, so the fixture
 * initialises it before and after each test. Rows flattens the table into one string, so a single
 * comparison covers order, names and values.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/high_score.h"

namespace {

struct HighScoreTest : ::testing::Test {
    void SetUp() override { HighScore_Init(); }
    void TearDown() override { HighScore_Init(); }
};

std::string Rows() {
    std::string out;
    for (int row = 1; row <= kHighScoreRows; ++row) {
        // Rows beyond the table give a null name, which std::string cannot be built from, hence
        // the check.
        const char* name = HighScore_GetName(row);
        out += std::string(name ? name : "(none)") + "=" + std::to_string(HighScore_GetValue(row)) + " ";
    }
    return out;
}

} // namespace

TEST_F(HighScoreTest, ScoresGoInByValueEqualOnesBelow) {
    HighScore_Add("a", 100);
    HighScore_Add("b", 200);
    HighScore_Add("c", 150);
    HighScore_Add("d", 150);
    HighScore_Add("zero", 0); // nothing is below 0 in a fresh table
    EXPECT_EQ(Rows(), "b=200 c=150 d=150 a=100 <nobody>=0 <nobody>=0 <nobody>=0 <nobody>=0 <nobody>=0 <nobody>=0 ");
    EXPECT_TRUE(HighScore_Changed());
    for (int row : {0, 11, -3}) {
        EXPECT_EQ(HighScore_GetValue(row), 0);
        EXPECT_EQ(HighScore_GetName(row), nullptr);
        HighScore_SetRow(row, "x", 5); // ignored
    }
    // With a null empty name, a cleared row reads back as null instead of "<nobody>".
    HighScore_SetEmptyName(nullptr);
    HighScore_Clear();
    EXPECT_EQ(HighScore_GetName(1), nullptr);
}

TEST_F(HighScoreTest, FileBytesAndWhatALoadAccepts) {
    HighScore_Add("ann", 7);
    HighScore_Add("beth", 3);
    std::vector<uint8_t> bytes = HighScore_Encode();
    std::vector<uint8_t> head = {'H', 'I', 'S', 'C', static_cast<uint8_t>(bytes.size()), 0, 0, 0,
                                 3,   0,   0,   0,   'a', 'n', 'n', 0xF0, 7, 0, 0, 0,
                                 4,   0,   0,   0,   'b', 'e', 't', 'h', 3, 0, 0, 0,
                                 8,   0,   0,   0,   '<', 'n', 'o', 'b', 'o', 'd', 'y', '>', 0, 0, 0, 0};
    ASSERT_GE(bytes.size(), head.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + head.size()), head);
    // An 8-byte header, then per row a length, the name filled up to a multiple of four, and the
    // value: "ann" takes 4 + 4 + 4 = 12, each of the eight empty rows 4 + 8 + 4 = 16, 160 in all.
    EXPECT_EQ(bytes.size(), 8u + 12 + 12 + 8 * 16);

    // Starts from an empty table, so the zero checked after the refused loads shows that none left
    // a row behind.
    HighScore_Init();
    // Cut files, a wrong tag and a stored length past the end leave the table alone.
    for (size_t cut : {size_t{0}, size_t{4}, size_t{8}, size_t{21}, bytes.size() - 1})
        EXPECT_FALSE(HighScore_Load(bytes.data(), cut)) << cut;
    std::vector<uint8_t> lying = bytes;
    lying[8] = 0xFF;  // a name longer than the file
    std::vector<uint8_t> tag = bytes;
    tag[0] = 'X';
    for (const auto& bad : {lying, tag}) EXPECT_FALSE(HighScore_Load(bad.data(), bad.size()));
    EXPECT_EQ(HighScore_GetValue(1), 0);
    ASSERT_TRUE(HighScore_Load(bytes.data(), bytes.size()));
    EXPECT_STREQ(HighScore_GetName(1), "ann");
    EXPECT_EQ(HighScore_GetValue(2), 3);
    EXPECT_FALSE(HighScore_Changed());
    HighScore_Clear(); // a clear alone is not a change to write
    EXPECT_FALSE(HighScore_Changed());
}
