// Rooms: the record of one room (properties, background and view slots, creation code, physics
// settings), its definition from the game data (placed instances and tiles), its live instance lists
// and its run-time tiles.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/containers.h"
#include "runtime/instance.h"

class CCode;
struct GameDataView;

struct RoomBackground {
    bool visible = false;
    bool foreground = false;
    int index = -1;
    float x = 0, y = 0;
    bool tileH = true, tileV = true;
    float hspeed = 0, vspeed = 0;
    float xscale = 1, yscale = 1;
    uint32_t blend = 0xFFFFFF;
    float alpha = 1;
};

struct RoomView {
    bool visible = false;
    float xview = 0, yview = 0, wview = 640, hview = 480;
    int xport = 0, yport = 0, wport = 640, hport = 480;
    float angle = 0;
    int hborder = 32, vborder = 32;
    int hspeed = -1, vspeed = -1;
    int object = -1;
    int surfaceId = -1; // a surface the view is drawn into, -1 none
};

struct RoomTile {
    float x, y;
    int background, left, top, width, height;
    float depth;
    int id;
    float xscale, yscale;
    uint32_t blend;
    float alpha;
    bool visible;
};

// One placed instance of a definition. code is the index registered in the code table (-1: none).
struct RoomInstanceEntry {
    int32_t x = 0, y = 0, objectIndex = -1, id = 0, code = -1;
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFF; // blend in the low 24 bits, alpha in the top byte
    float rotation = 0;
};

struct RoomTileEntry {
    int32_t x = 0, y = 0, background = -1, left = 0, top = 0, width = 0, height = 0, depth = 0, id = 0;
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFF;
};

// What a room is built from when it is entered: the entries in their data order.
struct RoomDefinition {
    int speed = 30;
    std::vector<RoomInstanceEntry> instances;
    std::vector<RoomTileEntry> tiles;
};

constexpr int kRoomSlots = 8;
constexpr int kTileGrowth = 10;

class CRoom : public InstanceRoom {
public:
    CRoom();
    ~CRoom() override;
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    void Clear();
    // One ROOM entry at offset `entry` of the game data; false when it does not fit the file.
    bool LoadFromChunk(const GameDataView& file, uint32_t entry, int dataVersion);
    // Makes this room a copy of source; with create, its tiles and instances are built from the
    // source's definition.
    void Assign(const CRoom* source, bool create);

    // --- InstanceRoom ---
    InstanceList* Active() override { return &m_active; }
    InstanceList* Deactivated() override { return &m_deactivated; }
    int Width() override { return m_width; }
    int Height() override { return m_height; }
    int Speed() override { return m_speed; }
    bool ViewsEnabled() override { return m_viewsEnabled; }
    RoomViewFacts View(int index) override;
    CPhysicsWorld* PhysicsWorld() override { return m_physicsWorld; }
    // Takes the world (null: none); the room's old world goes, and with it its bodies.
    void SetPhysicsWorld(CPhysicsWorld* world);

    const char* Caption() const { return m_caption; }
    void SetCaption(const char* text);
    // A copy of the text becomes the creation code (none for no text); false when it does not compile.
    bool SetCode(const char* text);
    const char* Name() const { return m_name; }
    RoomView* GetView(int i) { return i >= 0 && i < kRoomSlots ? m_views[i] : nullptr; }
    RoomBackground* GetBackground(int i) { return i >= 0 && i < kRoomSlots ? m_backgrounds[i] : nullptr; }
    void ScrollBackgrounds();

    // --- instances ---
    CInstance* AddInstance(float x, float y, int objectIndex);
    void AddExistingInstance(CInstance* inst);
    void DeleteInstance(CInstance* inst);
    void RemoveDeleted();
    void UpdateActive();
    void ClearActive();
    void ClearDeactivated();
    void DumpActiveList();
    CInstance* FindActive(int id) const;

    // --- run-time tiles ---
    int TileCount() const { return m_tileCount; }
    int TileCapacity() const { return m_tiles.Length(); }
    RoomTile* Tile(int index) { return index >= 0 && index < m_tileCount ? &m_tiles[index] : nullptr; }
    int AddTile(const RoomTile& tile);
    int FindTile(int id);
    int FindTileAt(float x, float y, bool foreground);
    void DeleteTile(int index);
    void DeleteTilesAt(float x, float y, bool foreground);
    void HideTileLayer(float depth);
    void ShowTileLayer(float depth);
    void ShiftTileLayer(float depth, float dx, float dy);
    void SetTileLayerDepth(float depth, float newDepth);
    void DeleteTileLayer(float depth);
    void DeleteTileLayerAt(float depth, float x, float y);
    int FindTileInLayer(float depth, float x, float y);
    void SortTiles();

    // --- definition edits ---
    int AddInstanceToDefinition(float x, float y, int objectIndex);
    int AddTileToDefinition(int background, int left, int top, int width, int height, float x, float y,
                            int depth, float xscale, float yscale, uint32_t colour);
    void ClearDefinitionTiles();
    const RoomDefinition* Definition() const { return m_definition.get(); }
    // A definition made for this room alone (room_add, room_duplicate).
    void MakeOwnDefinition();

    char* m_caption = nullptr; // tracked
    int m_speed = 30;
    int m_width = 640, m_height = 480;
    bool m_persistent = false;
    uint32_t m_colour = 0xC0C0C0;
    bool m_showColour = true;
    RoomBackground* m_backgrounds[kRoomSlots] = {};
    bool m_viewsEnabled = false;
    bool m_clearWindowColour = false;
    bool m_clearBeforeDraw = false;
    RoomView* m_views[kRoomSlots] = {};
    char* m_codeText = nullptr; // tracked; empty with bytecode
    std::shared_ptr<CCode> m_code;
    bool m_usesPhysics = false;
    int m_gravityX = 0, m_gravityY = 0;
    float m_pixelToMetre = 0.1f;
    std::vector<int> m_placedIds;
    char* m_name = nullptr; // tracked
    bool m_ownsDefinition = false;

private:
    void RemoveTileAt(int index);
    template <typename Pred> void RemoveTilesIf(Pred pred);

    InstanceList m_active, m_deactivated;
    CPhysicsWorld* m_physicsWorld = nullptr; // owned
    std::shared_ptr<RoomDefinition> m_definition;
    int m_lastTileHit = -1;
    int m_tileCount = 0;
    cARRAY_STRUCTURE<RoomTile> m_tiles;
};

// Background sizes for stretched background slots; until backgrounds exist, none is stretched.
void Room_SetBackgroundSizeSource(bool (*size)(int index, int* width, int* height));
using RoomBackgroundSize = bool (*)(int index, int* width, int* height);
RoomBackgroundSize Room_BackgroundSizeSource();

// The tile id counter (the instance counter is the instance module's).
void Room_SetLastTileId(int id);
int Room_LastTileId();
int Room_NextTileId();
