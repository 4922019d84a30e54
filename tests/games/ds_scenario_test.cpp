// A game keeps a list and a map as text and reads them back into new containers; a grid resized to
// nothing ends it. Games copy, copy back, save and destroy lists and maps nested in lists and maps in
// every order, and load a saved game whose variable was made to carry a nesting mark.
#include <gtest/gtest.h>

#include <algorithm>

#include "scenario.h"
#include "source_game.h"

using namespace source_game;
using gamepack::GameWriter;
using Lines = std::vector<std::string>;

TEST(DsScenario, ListAndMapTextsComeBackAndAnEmptyGridResizeEndsTheGame) {
    const std::string code = R"(
        l = ds_list_create();
        ds_list_add(l, 1, "two", 3.5);
        m = ds_map_create();
        ds_map_add(m, "name", "Quill");
        ds_map_add(m, "hp", 100);
        lt = ds_list_write(l);
        mt = ds_map_write(m);
        show_debug_message("list " + lt);
        show_debug_message("map " + mt);
        l2 = ds_list_create();
        ds_list_read(l2, lt);
        m2 = ds_map_create();
        ds_map_read(m2, mt);
        show_debug_message("list2 " + string(ds_list_size(l2)) + " " + string(ds_list_find_value(l2, 0)) + " "
                           + ds_list_find_value(l2, 1) + " " + string(ds_list_find_value(l2, 2)));
        show_debug_message("map2 " + string(ds_map_size(m2)) + " " + ds_map_find_value(m2, "name") + " "
                           + string(ds_map_find_value(m2, "hp")));
        g = ds_grid_create(2, 2);
        ds_grid_resize(g, 0, 5);
    )";
    GameWriter game;
    game.objects = {Obj("Keeper", {On(kCreate, 0, code)})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};

    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 255) << run.err << run.out;
    // Record 301, three cells: real 1, the string "two", real 3.5.
    EXPECT_EQ(ChosenLines(run.out, {"list"}),
              (Lines{"list 2D0100000300000000000000000000000000F03F010000000300000074776F000000000000000000000C40",
                     "list2 3 1 two 3.50"}));
    Lines maps = ChosenLines(run.out, {"map"});
    ASSERT_EQ(maps.size(), 2u) << run.out;
    EXPECT_TRUE(maps[0] == "map 3:6E616D65:5175696C6C,1:6870:4059" ||
                maps[0] == "map 1:6870:4059,3:6E616D65:5175696C6C")
        << maps[0];
    EXPECT_EQ(maps[1], "map2 2 Quill 100");
    EXPECT_NE((run.out + run.err).find("Error: Can not resize a grid with a dimension of 0"), std::string::npos)
        << run.out << run.err;
}

namespace {

// The scripts of the nesting table: a clean slate, the count of live lists and maps, the JSON of a map
// or of a list (as the value of "c" in a map made for the look and let go of again), and the holders
// every row starts from: map A holding list L and map M, list B holding map N.
std::vector<gamepack::Script> NestingScripts() {
    return {
        {"clean", "var i; for (i = 0; i < 64; i += 1) {"
                  "  if (ds_exists(i, ds_type_map)) ds_map_destroy(i);"
                  "  if (ds_exists(i, ds_type_list)) ds_list_destroy(i); }"},
        {"live", "var i, n; n = 0;"
                 "for (i = 0; i < 64; i += 1) n += ds_exists(i, ds_type_map) + ds_exists(i, ds_type_list);"
                 "return n;"},
        {"jm", "if (!ds_exists(argument0, ds_type_map)) return \"gone\"; return json_encode(argument0);"},
        {"jl", "var w, s; if (!ds_exists(argument0, ds_type_list)) return \"gone\";"
               "w = ds_map_create(); ds_map_add_list(w, \"c\", argument0); s = json_encode(w);"
               "ds_map_delete(w, \"c\"); ds_map_destroy(w); return s;"},
        {"say", "show_debug_message(\"row \" + argument0 + \": \" + argument1 + \" live \" + string(live()));"},
        {"setup", "clean();"
                  "L = ds_list_create(); ds_list_add(L, 1, 2);"
                  "M = ds_map_create(); ds_map_add(M, \"x\", 1);"
                  "A = ds_map_create(); ds_map_add_list(A, \"l\", L); ds_map_add_map(A, \"m\", M);"
                  "N = ds_map_create(); ds_map_add(N, \"y\", 2);"
                  "B = ds_list_create(); ds_list_add(B, N); ds_list_mark_as_map(B, 0);"},
    };
}

} // namespace

// Copies of a map holding a list and a map, and of a list holding a map, in the orders games make them.
// After each row the JSON of every live holder is what the game last put there, a nested structure the
// game destroyed is null wherever it was held (never the structure that took its slot), and the lists
// and maps alive are exactly those held by a live holder or named by the game as its own.
TEST(DsScenario, NestedListsAndMapsLiveExactlyAsLongAsTheirHolders) {
    const std::string a = "{ \"l\": [ 1.0, 2.0 ], \"m\": { \"x\": 1.0 } }"; // A as set up
    const std::string b = "{ \"c\": [ { \"y\": 2.0 } ] }";                // B as set up
    struct Row {
        std::string code;
        Lines expected;
    };
    std::vector<Row> rows = {
        {"setup(); C = ds_map_create(); ds_map_copy(C, A); D = ds_list_create(); ds_list_copy(D, B);"
         "say(\"copy\", jm(A) + \" \" + jl(B) + \" \" + jm(C) + \" \" + jl(D));",
         {"row copy: " + a + " " + b + " " + a + " " + b + " live 7"}},
        {"setup(); C = ds_map_create(); ds_map_copy(C, A); C2 = ds_map_create(); ds_map_copy(C2, C);"
         "ds_map_destroy(A); ds_map_destroy(C);"
         "D = ds_list_create(); ds_list_copy(D, B); D2 = ds_list_create(); ds_list_copy(D2, D);"
         "ds_list_destroy(B); ds_list_destroy(D);"
         "say(\"copy of a copy\", jm(C2) + \" \" + jl(D2));",
         {"row copy of a copy: " + a + " " + b + " live 5"}},
        // The working copy pattern: edit a copy, copy it back, destroy the copy.
        {"setup(); C = ds_map_create(); ds_map_copy(C, A);"
         "NL = ds_list_create(); ds_list_add(NL, 9); ds_map_replace_list(C, \"l\", NL);"
         "ds_map_copy(A, C); ds_map_destroy(C);"
         "D = ds_list_create(); ds_list_copy(D, B);"
         "NM = ds_map_create(); ds_map_add(NM, \"z\", 3); ds_list_replace(D, 0, NM); ds_list_mark_as_map(D, 0);"
         "ds_list_copy(B, D); ds_list_destroy(D);"
         "say(\"copy back\", jm(A) + \" \" + jl(B) + \" \" + string(ds_exists(L, ds_type_list)) +"
         "    string(ds_exists(N, ds_type_map)));",
         {"row copy back: { \"l\": [ 9.0 ], \"m\": { \"x\": 1.0 } } { \"c\": [ { \"z\": 3.0 } ] } 00 live 5"}},
        // What the targets held before goes with the copy into them.
        {"setup(); T = ds_map_create(); O = ds_list_create(); ds_list_add(O, 5); ds_map_add_list(T, \"own\", O);"
         "ds_map_copy(T, A); went = string(ds_exists(O, ds_type_list));"
         "U = ds_list_create(); P = ds_map_create(); ds_list_add(U, P); ds_list_mark_as_map(U, 0);"
         "ds_list_copy(U, B); went += string(ds_exists(P, ds_type_map));"
         "say(\"copy into a holder\", jm(T) + \" \" + jl(U) + \" \" + went);",
         {"row copy into a holder: " + a + " " + b + " 00 live 7"}},
        // A copy's cells marked again: with a new list in the slot of one the game destroyed, and with the
        // other kind (X takes list handle 2, the number N's cell holds). A still names the destroyed list.
        {"setup(); C = ds_map_create(); ds_map_copy(C, A);"
         "ds_list_destroy(L); NL = ds_list_create(); ds_list_add(NL, 7); ds_map_replace_list(C, \"l\", NL);"
         "X = ds_list_create(); ds_list_add(X, 8);"
         "D = ds_list_create(); ds_list_copy(D, B); ds_list_mark_as_list(D, 0);"
         "say(\"re-mark\", string(NL == L) + string(X == N) + \" \" + jm(A) + \" \" + jm(C) + \" \" + jl(D));"
         "ds_map_destroy(A); ds_map_destroy(C); ds_list_destroy(D);"
         "say(\"re-mark gone\", string(ds_exists(NL, ds_type_list)) + string(ds_exists(X, ds_type_list)) +"
         "    string(ds_exists(N, ds_type_map)));",
         {"row re-mark: 11 { \"l\": null, \"m\": { \"x\": 1.0 } } { \"l\": [ 7.0 ], \"m\": { \"x\": 1.0 } } "
          "{ \"c\": [ [ 8.0 ] ] } live 8",
          "row re-mark gone: 001 live 2"}},
        // The game destroys a nested structure itself and makes another that takes its slot.
        {"setup(); C = ds_map_create(); ds_map_copy(C, A); D = ds_list_create(); ds_list_copy(D, B);"
         "ds_list_destroy(L); NL = ds_list_create(); ds_list_add(NL, 42);"
         "ds_map_destroy(N); NN = ds_map_create(); ds_map_add(NN, \"n\", 4);"
         "say(\"direct destroy\", string(NL == L) + string(NN == N) + \" \" + jm(A) + \" \" + jm(C) + \" \" +"
         "    jl(B) + \" \" + jl(D));"
         "ds_map_destroy(A); ds_map_destroy(C); ds_list_destroy(B); ds_list_destroy(D);"
         "say(\"direct destroy gone\", string(ds_exists(NL, ds_type_list)) + string(ds_exists(NN, ds_type_map)) +"
         "    string(ds_exists(M, ds_type_map)));",
         {"row direct destroy: 11 { \"l\": null, \"m\": { \"x\": 1.0 } } { \"l\": null, \"m\": { \"x\": 1.0 } } "
          "{ \"c\": [ null ] } { \"c\": [ null ] } live 7",
          "row direct destroy gone: 110 live 2"}},
        // Copies saved and loaded after their originals went; the loaded maps own what they load.
        {"setup(); C = ds_map_create(); ds_map_copy(C, A); ds_map_destroy(A);"
         "W = ds_map_create(); D = ds_list_create(); ds_list_copy(D, B); ds_list_destroy(B);"
         "ds_map_add_list(W, \"b\", D);"
         "ds_map_secure_save(C, \"c.sav\"); ds_map_secure_save(W, \"w.sav\");"
         "S = ds_map_secure_load(\"c.sav\"); SW = ds_map_secure_load(\"w.sav\");"
         "say(\"secure\", jm(S) + \" \" + jm(SW));"
         "n = live(); ds_map_destroy(S); ds_map_destroy(SW);"
         "say(\"secure gone\", string(n - live()) + \" \" + jm(C) + \" \" + jm(W));",
         {"row secure: " + a + " { \"b\": [ { \"y\": 2.0 } ] } live 12",
          "row secure gone: 6 " + a + " { \"b\": [ { \"y\": 2.0 } ] } live 6"}},
        // Sorted and shuffled cells keep what they hold.
        {"setup(); ds_list_clear(B); went = string(ds_exists(N, ds_type_map));"
         "P1 = ds_map_create(); ds_map_add(P1, \"k\", 1); P2 = ds_map_create(); ds_map_add(P2, \"k\", 1);"
         "ds_list_add(B, P1, 5, P2); ds_list_mark_as_map(B, 0); ds_list_mark_as_map(B, 2);"
         "ds_list_shuffle(B); D = ds_list_create(); ds_list_copy(D, B); ds_list_sort(D, true); ds_list_shuffle(B);"
         "ds_list_destroy(B);"
         "say(\"sort and shuffle\", went + \" \" + jl(D));",
         {"row sort and shuffle: 0 { \"c\": [ 5.0, { \"k\": 1.0 }, { \"k\": 1.0 } ] } live 6"}},
    };
    // Holders destroyed in every order: after each destroy the others still show all they held, and when
    // the last goes its nested structures go with it.
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& order : orders) {
        std::string name = std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]);
        std::string code = "setup(); C = ds_map_create(); ds_map_copy(C, A); C2 = ds_map_create(); ds_map_copy(C2, C);"
                           "D = ds_list_create(); ds_list_copy(D, B); D2 = ds_list_create(); ds_list_copy(D2, D);"
                           "hm[0] = A; hm[1] = C; hm[2] = C2; hl[0] = B; hl[1] = D; hl[2] = D2;";
        Lines expected;
        bool gone[3] = {};
        for (int step = 0; step < 3; ++step) {
            const int k = order[step];
            gone[k] = true;
            code += "ds_map_destroy(hm[" + std::to_string(k) + "]); ds_list_destroy(hl[" + std::to_string(k) + "]);"
                    "say(\"order " + name + "\", jm(hm[0]) + \" \" + jm(hm[1]) + \" \" + jm(hm[2]) + \" \" + "
                    "jl(hl[0]) + \" \" + jl(hl[1]) + \" \" + jl(hl[2]));";
            std::string line = "row order " + name + ": ";
            for (int i = 0; i < 3; ++i) line += (gone[i] ? "gone" : a) + " ";
            for (int i = 0; i < 3; ++i) line += (gone[i] ? "gone" : b) + (i < 2 ? " " : "");
            const int holders = 2 * (2 - step); // one map and one list per copy left
            line += " live " + std::to_string(holders > 0 ? holders + 3 : 0); // with L, M and N
            expected.push_back(line);
        }
        rows.push_back({code, expected});
    }

    // game_save and game_load: the structures are not part of a saved game and stay as the game left them.
    std::string create;
    Lines expected;
    for (const Row& r : rows) {
        create += r.code;
        expected.insert(expected.end(), r.expected.begin(), r.expected.end());
    }
    create += "setup(); C = ds_map_create(); ds_map_copy(C, A);"
              "NL = ds_list_create(); ds_list_add(NL, 9); ds_map_replace_list(C, \"l\", NL);"
              "ds_map_copy(A, C); ds_map_destroy(C); D = ds_list_create(); ds_list_copy(D, B);"
              "game_save(\"g.sav\"); ds_list_destroy(B); game_load(\"g.sav\");";
    expected.push_back("row game_load: { \"l\": [ 9.0 ], \"m\": { \"x\": 1.0 } } gone " + b + " live 5");

    GameWriter game;
    game.scripts = NestingScripts();
    game.objects = {Obj("Keeper", {On(kCreate, 0, create),
                                   On(kStep, 0, "say(\"game_load\", jm(A) + \" \" + jl(B) + \" \" + jl(D)); game_end();")})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    ScenarioRun run = RunGameInSaveArea(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    Lines got = ChosenLines(run.out, {"row "});
    for (size_t i = 0; i < std::max(got.size(), expected.size()); ++i)
        EXPECT_EQ(i < got.size() ? got[i] : "(none)", i < expected.size() ? expected[i] : "(none)") << "line " << i;
    EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
}

// A saved game whose plain variable carries a nesting mark: the kind word with the list mark, the map
// mark or both, alone or beside the bit the engine once kept next to them, and no payload (a marked
// real is stored so). After the load the variable is stored into a list that is then destroyed: every
// other structure is still there, and the variable reads as undefined.
TEST(DsScenario, ALoadedVariableCannotPlantANestingMark) {
    const std::vector<uint32_t> words = {0x40000000u, 0x80000000u, 0xC0000000u, 0x60000000u, 0xA0000000u};
    std::string create = "for (i = 0; i < 3; i += 1) { ds_list_create(); ds_map_create(); }"
                         "ctl = ds_grid_create(1, 1); planted = 0;";
    for (size_t k = 0; k < words.size(); ++k)
        create += "w[" + std::to_string(k) + "] = " + std::to_string(words[k]) + ";";
    // Even steps save, cut the planted real down to the crafted kind word and load; odd steps look.
    const std::string step =
        "var r, k, whole, len, i, p, pos, c, s, alive;"
        "r = ds_grid_get(ctl, 0, 0); k = r div 2; ds_grid_set(ctl, 0, 0, r + 1);"
        "if (r mod 2 == 0) {"
        "  if (k == " + std::to_string(words.size()) + ") { game_end(); exit; }"
        "  planted = 0; whole = buffer_create(1, 1, 1); game_save_buffer(whole); len = buffer_tell(whole); pos = -1;"
        "  for (i = 0; i < len - 20 && pos < 0; i += 1) {"
        "    p = 0; while (p < 8 && buffer_peek(whole, i + p, 1) == ord(string_char_at(\"planted\", p + 1))) p += 1;"
        "    if (p == 8) pos = i + 8; }"
        "  c = buffer_create(len - 8, 1, 1);"
        "  buffer_copy(whole, 0, pos + 4, c, 0); buffer_poke(c, pos, 5, w[k]);"
        "  buffer_copy(whole, pos + 12, len - pos - 12, c, pos + 4);"
        "  buffer_delete(whole); buffer_seek(c, 0, 0); game_load_buffer(c);"
        "} else {"
        "  s = ds_list_create(); ds_list_add(s, planted); ds_list_destroy(s); alive = \"\";"
        "  for (i = 0; i < 3; i += 1) {"
        "    alive += string(ds_exists(i, ds_type_list)) + string(ds_exists(i, ds_type_map));"
        "    if (!ds_exists(i, ds_type_list)) ds_list_create();"
        "    if (!ds_exists(i, ds_type_map)) ds_map_create(); }"
        "  show_debug_message(\"planted \" + string(k) + \" \" + alive + \" \" + string(is_undefined(planted)));"
        "}";
    GameWriter game;
    game.objects = {Obj("Planter", {On(kCreate, 0, create), On(kStep, 0, step)})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    Lines expected;
    for (size_t k = 0; k < words.size(); ++k) expected.push_back("planted " + std::to_string(k) + " 111111 1");
    EXPECT_EQ(ChosenLines(run.out, {"planted "}), expected) << run.out;
    EXPECT_EQ(run.out.find("Load game failed"), std::string::npos) << run.out;
}
