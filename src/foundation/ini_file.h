// An INI text as a person or the game wrote it: reads, writes and deletions, and the text written back
// with everything the game did not change kept byte for byte (comments, blank lines, order, lines that
// are no keys, a byte-order mark, the line ends).
//
// Reads: names compare as exact bytes. A section whose header stands more than once in the text is one
// section, and a key that stands more than once answers its last value in the text. A write replaces
// the value that reads answer, where it stands; a new key goes after the last key of the section's last
// header (after the header when it has none); a new section goes at the end. Deleting a key removes
// every line of it in the section; deleting a section removes every header of it with its keys.
//
// The game's values are written between quotes (a value a person wrote bare stays bare when it reads
// back so). A quoted value may go on with another quoted part right after its closing quote: a value
// holding both quote kinds is written in parts, each between the quote it does not hold, and a value in
// parts keeps its blanks at the end, which a value in one part loses. What the text cannot hold is
// refused with a console line: a line break in a value or a name, a "]" in a section name, and a key
// name holding "=", beginning with a blank, "#", ";" or "[", or ending with a blank, "#" or ";".
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct IniKey {
    std::string name;
    std::string value;
    // Where it stands in the text read; start is -1 for a key the game added.
    int start = -1;      // its name
    int valueStart = 0;  // its value as written, quotes included (an empty value at the very end of
    int valueEnd = 0;    // the text stands just after its "=")
    int contentEnd = 0;  // the end of its line, before the line break
    int lineEnd = 0;     // after the line break
    bool quoted = false; // written between quotes
    bool written = false;
    bool deleted = false;
};

struct IniDocument;
using IniContents = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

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

    bool FindSection(const char* name) const;
    const IniKey* FindKey(const char* section, const char* key) const;
    const char* ReadString(const char* section, const char* key, const char* defaultValue) const;
    int ReadInt(const char* section, const char* key, int defaultValue) const;
    // False, with a console line naming the section and the key, for what the text cannot hold.
    bool WriteString(const char* section, const char* key, const char* value);
    bool DeleteKey(const char* section, const char* key);
    bool DeleteSection(const char* name);
    // The text form in a new tracked block (the caller frees it); written to the file when changed.
    char* Serialise();

    // Every section and the keys reads find in it with their values, in the order of the text.
    IniContents Contents() const;
    const char* FileName() const { return m_fileName; }
    bool Changed() const { return m_changed; }
    // Whether the last Serialise kept the text's own layout. It writes the sections and keys plainly
    // instead, with a console line, only if the edited text would not read back as the game's values.
    bool KeptLayout() const { return m_keptLayout; }

private:
    char* m_fileName = nullptr;
    std::unique_ptr<IniDocument> m_doc;
    bool m_changed = false;
    bool m_keptLayout = true;
};
