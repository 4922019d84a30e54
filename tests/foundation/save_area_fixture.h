// A game folder (the game file <scratch>/game/data.win) and the save area of game "Tester" inside a
// scratch directory, with HOME and XDG_DATA_HOME pointed there.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "app/entry.h"
#include "foundation/command_line.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "platform/os_process.h"
#include "test_support.h"

// Setup points both variables into the scratch directory before it names the game and sets the
// working directory, and the destructor undoes this process-wide state. Only the folder is made
// here: g_GamePath names data.win, but a test that needs the file must write it.
class SaveAreaFixture {
public:
    SaveAreaFixture() {
        SaveEnv("HOME", m_home);
        SaveEnv("XDG_DATA_HOME", m_xdg);
        setenv("HOME", m_dir.path().c_str(), 1);
        setenv("XDG_DATA_HOME", (m_dir.path() + "/data").c_str(), 1);
        mkdir(game().c_str(), 0755);
        Entry_ClearState();
        g_GamePath = QV_STRDUP((game() + "/data.win").c_str());
        Process_SetProjectName("Tester");
        // The same prefix that XDG_DATA_HOME was just given, plus the project name; the string is
        // only built here, no directory is made.
        m_save = m_dir.path() + "/data/Tester/";
        LoadSave_SetWorkingDirectory(game().c_str());
    }
    ~SaveAreaFixture() {
        Entry_ClearState();
        Process_SetProjectName("");
        LoadSave_SetWorkingDirectory("");
        PickedFiles_Clear(&PickedOpenFiles);
        PickedFiles_Clear(&PickedSaveFiles);
        RestoreEnv("HOME", m_home);
        RestoreEnv("XDG_DATA_HOME", m_xdg);
    }
    std::string root() const { return m_dir.path(); }
    std::string game() const { return m_dir.path() + "/game"; }
    // The save area with its trailing "/".
    const std::string& save() const { return m_save; }

private:
    // The flag tells an absent variable from one set to "", so the first is unset again and the
    // second written back empty.
    struct Saved {
        bool set = false;
        std::string value;
    };
    static void SaveEnv(const char* name, Saved& saved) {
        const char* v = std::getenv(name);
        saved.set = v != nullptr;
        // Copied, because a later setenv may invalidate the pointer that getenv returned.
        if (v) saved.value = v;
    }
    static void RestoreEnv(const char* name, const Saved& saved) {
        if (saved.set)
            setenv(name, saved.value.c_str(), 1);
        else
            unsetenv(name);
    }

    ScratchDir m_dir;
    Saved m_home, m_xdg;
    std::string m_save;
};
