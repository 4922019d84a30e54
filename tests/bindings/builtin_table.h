// tests/bindings/builtin_table.txt, the pinned registration of every built-in: name, declared argument
// count (-1 for any) and row.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_paths.h"

struct TableRow {
    std::string name;
    int argCount;
    int row;
    bool operator==(const TableRow&) const = default;
};

inline std::vector<TableRow> ReadBuiltinTable() {
    std::ifstream in(std::string(QV_TESTS_DIR) + "/bindings/builtin_table.txt");
    std::vector<TableRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        TableRow r;
        fields >> r.name >> r.argCount >> r.row;
        rows.push_back(r);
    }
    return rows;
}
