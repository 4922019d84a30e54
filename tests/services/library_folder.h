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
        m_hadPath = g_GamePath != nullptr;
        if (m_hadPath) m_savedPath = g_GamePath;
        // Also forgets a game folder an earlier test left cached.
        Entry_FreeRunGlobals();
        g_GamePath = QV_STRDUP(m_dir.file("data.win").c_str());
    }
    ~LibraryGameFolder() {
        DLL_Reset();
        Entry_FreeRunGlobals();
        if (m_hadPath) g_GamePath = QV_STRDUP(m_savedPath.c_str());
    }
    LibraryGameFolder(const LibraryGameFolder&) = delete;
    LibraryGameFolder& operator=(const LibraryGameFolder&) = delete;
    const std::string& path() const { return m_dir.path(); }
    std::string file(const std::string& name) const { return m_dir.file(name); }

private:
    ScratchDir m_dir;
    std::string m_savedPath;
    bool m_hadPath = false;
};
