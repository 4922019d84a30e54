/*
 * Queues buffer saves and loads as pieces and does their file work later, when the request that
 * carries them is polled. A save or load call builds a Piece and hands it to AddPiece, which
 * either sends it at once as a request of its own or keeps it in g_group until the group ends.
 * Poll then runs the pieces and settles one status, and Complete turns that into the map the
 * script receives. g_group is the one piece of shared state, and a group holds saves or loads, not
 * both.
 */
#include "services/buffer_async.h"

#include <cstring>
#include <string>
#include <vector>

#include "data/async_requests.h"
#include "data/buffer.h"
#include "data/ds_map.h"
#include "foundation/console.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "script/vm.h"

namespace {

// One file of a request. A save carries its bytes from the moment of the call, so later changes to
// the buffer don't reach the file; a load carries only the buffer's index.
struct Piece {
    int buffer = -1; // loads
    std::string fileName;
    std::vector<uint8_t> bytes; // saves
    int size = -1;
    int offset = 0;
};

struct Group {
    bool open = false;
    std::string name;
    std::vector<Piece> saves, loads; // oldest first; files are handled newest first
    std::string subtitle, slotTitle;
    bool showDialog = false;
    double savePadIndex = 0, saveSlotSize = 0;
};
Group g_group;

class AsyncSaveLoadRequest : public HTTP_REQ_CONTEXT {
public:
    AsyncSaveLoadRequest(std::vector<Piece> pieces, bool save, std::string group, bool grouped);
    std::vector<Piece> m_pieces;
    std::string m_group;
    bool m_save;
    bool m_grouped;
    int m_status = 1;
    int m_error = 0;
};

// The path a piece's file takes, or empty when it is too long to use.
std::string PiecePath(const std::string& group, const Piece& piece) {
    // The length limit applies to the mapped path and to this unmapped name alike. Callers must
    // take the empty answer as a failed piece.
    std::string name = group + "/" + piece.fileName;
    char mapped[4096];
    LoadSave_MapWritePath(mapped, sizeof mapped, name.c_str());
    if (std::strlen(mapped) > kBufferAsyncMaxPath || name.size() > kBufferAsyncMaxPath) return "";
    return name;
}

bool SavePiece(const std::string& group, const Piece& piece) {
    std::string name = PiecePath(group, piece);
    return !name.empty() &&
           LoadSave_WriteSaveFile(name.c_str(), piece.bytes.data(), static_cast<int>(piece.bytes.size()));
}

bool LoadPiece(const std::string& group, const Piece& piece) {
    std::string name = PiecePath(group, piece);
    if (name.empty()) return false;
    int size = 0;
    // A file in the save area wins over the bundled one of the same name.
    void* data = LoadSave_SaveFileExists(name.c_str()) ? LoadSave_ReadSaveFile(name.c_str(), &size)
                                                       : LoadSave_ReadBundleFile(name.c_str(), &size);
    if (!data) return false;
    // A buffer that is gone by now skips the copy only: the file was read, so the piece still
    // counts as a success.
    if (IBuffer* buffer = Buffer_Get(piece.buffer))
        IBuffer::CopyData(buffer, data, size, 0, piece.size, piece.offset, true, false, false);
    MemoryManager::Free(data);
    return true;
}

// The file work, all of it at the first poll; the pump then delivers the request.
void Poll(HTTP_REQ_CONTEXT* request) {
    auto* r = static_cast<AsyncSaveLoadRequest*>(request);
    if (r->m_state.load() == eRequest_Done) return;
    // A failed piece doesn't stop the rest. One failure among five still lets the other four run,
    // and the status stays 0 for the whole request.
    for (auto piece = r->m_pieces.rbegin(); piece != r->m_pieces.rend(); ++piece) {
        bool ok = r->m_save ? SavePiece(r->m_group, *piece) : LoadPiece(r->m_group, *piece);
        if (!ok) r->m_status = 0;
    }
    r->m_state = eRequest_Done;
}

// The id in the map is the number Start returned, which lets a script match the event to its call.
int Complete(HTTP_REQ_CONTEXT* request, void*, int* asyncLoad) {
    auto* r = static_cast<AsyncSaveLoadRequest*>(request);
    *asyncLoad = CreateDsMap({
        {"id", static_cast<double>(r->m_id), nullptr},
        {"status", static_cast<double>(r->m_status), nullptr},
        {"error", static_cast<double>(r->m_error), nullptr},
    });
    return 72;
}

AsyncSaveLoadRequest::AsyncSaveLoadRequest(std::vector<Piece> pieces, bool save, std::string group, bool grouped)
    : HTTP_REQ_CONTEXT(nullptr, Complete, nullptr, nullptr), m_pieces(std::move(pieces)), m_group(std::move(group)),
      m_save(save), m_grouped(grouped) {
    m_poll = Poll;
}

int Start(std::vector<Piece>& pieces, bool save, const std::string& group, bool grouped) {
    auto* r = new AsyncSaveLoadRequest(std::move(pieces), save, group, grouped);
    // A moved-from vector has no promised contents, so the clear is what leaves the group's list
    // empty for the next piece.
    pieces.clear();
    return r->m_id;
}

int AddPiece(Piece piece, bool save) {
    std::vector<Piece>& mine = save ? g_group.saves : g_group.loads;
    const std::vector<Piece>& other = save ? g_group.loads : g_group.saves;
    // Checking the opposite list before the push keeps the two kinds apart, and GroupEnd relies on
    // that when it sends just one list.
    if (!other.empty()) {
        VM_Error("mixing async save and loads in the same group");
        return -1;
    }
    mine.push_back(std::move(piece));
    return g_group.open ? -1 : Start(mine, save, "default", false);
}

} // namespace

void BufferAsync_GroupBegin(const char* name) {
    if (g_group.open) {
        VM_Error("only one buffer group at a time");
        return;
    }
    g_group.open = true;
    g_group.name = name ? name : "";
}

int BufferAsync_GroupOption(const char* option, const VMValue& value) {
    std::string o = option ? option : "";
    // A value that isn't a string gives an empty text instead of a conversion.
    auto text = [&] { return VMValue_Kind(value) == VALUE_STRING && value.str ? std::string(value.str) : std::string(); };
    if (o == "subtitle") {
        g_group.subtitle = text();
        return 1;
    }
    if (o == "slottitle") {
        g_group.slotTitle = text();
        return 1;
    }
    if (o == "showdialog") {
        g_group.showDialog = ValueAsReal(value) > 0;
        return 1;
    }
    if (o == "savepadindex") {
        g_group.savePadIndex = ValueAsReal(value);
        return 0;
    }
    if (o == "saveslotsize") {
        g_group.saveSlotSize = ValueAsReal(value);
        return 0;
    }
    g_MainConsole->Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", o.c_str());
    return 0;
}

int BufferAsync_Save(int buffer, const char* fileName, int offset, int size) {
    IBuffer* b = Buffer_Get(buffer);
    // Without a buffer nothing is queued. The -1 looks the same as the one a piece inside a group
    // gets.
    if (!b) return -1;
    Piece piece;
    piece.fileName = fileName ? fileName : "";
    uint8_t* block = nullptr;
    int length = 0;
    if (b->m_Size > 0 && b->CopyOut(&block, &length, offset, size, false) && block)
        piece.bytes.assign(block, block + length);
    MemoryManager::Free(block);
    piece.size = static_cast<int>(piece.bytes.size());
    piece.offset = offset;
    return AddPiece(std::move(piece), true);
}

int BufferAsync_Load(int buffer, const char* fileName, int offset, int size) {
    Piece piece;
    piece.buffer = buffer;
    piece.fileName = fileName ? fileName : "";
    piece.size = size < 0 ? -1 : size;
    piece.offset = offset;
    return AddPiece(std::move(piece), false);
}

int BufferAsync_GroupEnd() {
    if (!g_group.open) {
        VM_Error("no matching buffer_group_begin");
        return -1;
    }
    int id = -1;
    if (!g_group.loads.empty())
        id = Start(g_group.loads, false, g_group.name, true);
    else if (!g_group.saves.empty())
        id = Start(g_group.saves, true, g_group.name, true);
    else {
        VM_Error("no content in group to save");
        return -1;
    }
    g_group.open = false;
    g_group.name.clear();
    return id;
}

bool BufferAsync_GroupOpen() { return g_group.open; }

// Poll is set by AsyncSaveLoadRequest's constructor and is private to this source, so the pointer
// serves as the type tag.
bool BufferAsync_IsRequest(const HTTP_REQ_CONTEXT* request) { return request->m_poll == Poll; }

void BufferAsync_Reset() { g_group = Group(); }
