// INI text parsed into sections and keys, with reads, writes and the text form written back.
//
// New sections and keys go to the head of their lists, so lookups find the one that came last and the
// text is written back in reverse order of reading. Names compare as exact bytes.
#pragma once

struct IniKey {
    IniKey* next;
    char* name;  // tracked
    char* value; // tracked, without quotes
    bool quoted; // written back between double quotes (values the game wrote)
};

struct IniSection {
    IniSection* next;
    IniKey* firstKey;
    char* name; // tracked
};

class IniFile {
public:
    IniFile();
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Keeps a copy of the name and parses the file (save area first, then beside the game); with log set
    // the file's text is printed first. A missing file gives an object with no sections.
    IniFile* Open(const char* fileName, bool log);
    bool OpenFromString(const char* text);
    bool Parse();

    IniSection* FindSection(const char* name) const;
    IniKey* FindKey(const char* section, const char* key) const;
    const char* ReadString(const char* section, const char* key, const char* defaultValue) const;
    int ReadInt(const char* section, const char* key, int defaultValue) const;
    bool WriteString(const char* section, const char* key, const char* value);
    bool DeleteKey(const char* section, const char* key);
    bool DeleteSection(const char* name);
    // The text form in a new tracked block (the caller frees it); written to the file when changed.
    char* Serialise();

    const char* FileName() const { return m_fileName; }
    const IniSection* FirstSection() const { return m_firstSection; }
    bool Changed() const { return m_changed; }

private:
    void ParseText();
    void SkipBlanks();
    bool ReadSectionHeader();
    IniKey* ReadKey();
    void LoadText();
    void FreeText();

    char* m_fileName = nullptr;
    int m_textLength = 0;
    IniSection* m_firstSection = nullptr;
    int m_position = 0;
    char* m_text = nullptr;
    int m_line = 0;
    bool m_changed = false;
};
