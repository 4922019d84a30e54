// A game folder holding our helper library as "libqvtest.so", named as the running game's folder
// while the object lives; the native-call table is emptied when it goes.
#pragma once

#include <filesystem>
#include "test_paths.h"
#include <string>

#include "app/entry.h"
#include "foundation/command_line.h"
#include "foundation/memory.h"
#include "services/native_calls.h"
#include "test_support.h"

class LibraryGameFolder {
public:
    LibraryGameFolder() {
        std::filesystem::copy_file(QV_TEST_LIBRARY, m_dir.file("libqvtest.so"));
        m_savedPath = g_GamePath;
        g_GamePath = QV_STRDUP(m_dir.file("data.win").c_str());
    }
    ~LibraryGameFolder() {
        DLL_Reset();
        Entry_FreeRunGlobals();
        g_GamePath = m_savedPath;
    }
    LibraryGameFolder(const LibraryGameFolder&) = delete;
    LibraryGameFolder& operator=(const LibraryGameFolder&) = delete;
    const std::string& path() const { return m_dir.path(); }
    std::string file(const std::string& name) const { return m_dir.file(name); }

private:
    ScratchDir m_dir;
    char* m_savedPath = nullptr;
};
