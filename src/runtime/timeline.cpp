/*
 * Holds the table of timelines and answers lookups, edits and the timeline pass by index.
 * TimeLine_Load builds a complete table from the game data and then swaps it in, while
 * TimeLine_Add and the script methods of CTimeLine change it at run time. Searches by position
 * rely on each moment list being in ascending time order. Events taken out of a moment go to one
 * shared retired list, which TimeLine_FreeAll empties. The timeline pass sees the table through
 * the functions that TimeLine_Install hands over.
 */
#include "runtime/timeline.h"

#include <algorithm>

#include "foundation/name_index.h"
#include "runtime/event.h"
#include "runtime/game_file.h"

namespace {

// Names to indices, in place of a walk over the table.
NameIndex& g_timelineNameIndex = *new NameIndex;

// A null timeline marks an empty index, left by a deletion or by a zero offset in the game data.
struct TimeLineSlot {
    std::unique_ptr<CTimeLine> timeline;
    std::string name;
};
std::vector<TimeLineSlot> g_timelineSlots;
// Events of moments removed at run time: a moment may remove itself (or its whole timeline) while
// its code runs, so they are freed only with the table.
std::vector<std::unique_ptr<CEvent>> g_retired;

// Moments that run a script have no event, so null is ignored here and callers need not test.
void Retire(std::unique_ptr<CEvent> event) {
    if (event) g_retired.push_back(std::move(event));
}

} // namespace

// Goes through Clear so that the events outlive the timeline; a moment's code may be deleting the
// very timeline it runs from.
CTimeLine::~CTimeLine() { Clear(); }

void CTimeLine::Clear() {
    for (Moment& m : m_moments) Retire(std::move(m.event));
    m_moments.clear();
}

int CTimeLine::GetMomentTime(int i) const {
    return i >= 0 && i < GetMomentCount() ? m_moments[static_cast<size_t>(i)].time : 0;
}

bool CTimeLine::GetEntry(int i, int* script, CEvent** event) const {
    if (i < 0 || i >= GetMomentCount()) return false;
    const Moment& m = m_moments[static_cast<size_t>(i)];
    *script = m.script;
    *event = m.event.get();
    return true;
}

int CTimeLine::FindMoment(int time) const {
    for (int i = 0; i < GetMomentCount(); ++i)
        if (m_moments[static_cast<size_t>(i)].time == time) return i;
    return -1;
}

// The index of the first moment not before the position, or the moment count when all are earlier.
// With moments at 10, 20 and 30, position 20 gives 1, 20.5 gives 2 and 31 gives 3.
int CTimeLine::FirstMomentAtOrAfter(float position) const {
    int i = 0;
    while (i < GetMomentCount() && static_cast<float>(m_moments[static_cast<size_t>(i)].time) < position) ++i;
    return i;
}

// The mirror search from the end, -1 when all moments are later. With moments at 10, 20 and 30,
// position 20 gives 1 and 5 gives -1.
int CTimeLine::LastMomentAtOrBefore(float position) const {
    int i = GetMomentCount() - 1;
    while (i >= 0 && static_cast<float>(m_moments[static_cast<size_t>(i)].time) > position) --i;
    return i;
}

// Leaves an existing moment at that time alone; otherwise inserts before the first later one,
// which keeps the order. Adding 20 to 10 and 30 puts it at index 1.
void CTimeLine::InsertMomentScript(int time, int script) {
    if (FindMoment(time) >= 0) return;
    auto at =
        std::find_if(m_moments.begin(), m_moments.end(), [&](const Moment& m) { return m.time > time; });
    Moment moment;
    moment.time = time;
    moment.script = script;
    m_moments.insert(at, std::move(moment));
}

void CTimeLine::SetMomentScript(int time, int script) {
    int i = FindMoment(time);
    if (i < 0) return;
    Moment& m = m_moments[static_cast<size_t>(i)];
    // The move leaves the moment's event null, so GetEntry then reports the script alone.
    Retire(std::move(m.event));
    m.script = script;
}

void CTimeLine::AddMomentScript(int time, int script) {
    if (FindMoment(time) >= 0)
        SetMomentScript(time, script);
    else
        InsertMomentScript(time, script);
}

void CTimeLine::DeleteMoment(int time) {
    int i = FindMoment(time);
    if (i < 0) return;
    Retire(std::move(m_moments[static_cast<size_t>(i)].event));
    m_moments.erase(m_moments.begin() + i);
}

// Appends without sorting or looking for duplicates, so the caller must hand over moments in
// ascending time.
void CTimeLine::AppendMomentEvent(int time, CEvent* event) {
    Moment moment;
    moment.time = time;
    moment.event.reset(event);
    m_moments.push_back(std::move(moment));
}

// Compiles the moments' events with the event context naming this timeline and the moment's time.
// The loop breaks rather than returns on a failure, so the saved context is restored either way.
bool CTimeLine::Prepare(int index) {
    EventContext saved = g_EventContext;
    bool ok = true;
    for (const Moment& m : m_moments) {
        g_EventContext.objectIndex = index;
        g_EventContext.type = ev_timeline_moment;
        g_EventContext.number = m.time;
        if (m.event && !m.event->Compile()) {
            ok = false;
            break;
        }
    }
    g_EventContext = saved;
    return ok;
}

// --- the table -------------------------------------------------------------------------------------

int TimeLine_Count() { return static_cast<int>(g_timelineSlots.size()); }

bool TimeLine_Exists(int index) {
    return index >= 0 && index < TimeLine_Count() && g_timelineSlots[static_cast<size_t>(index)].timeline;
}

CTimeLine* TimeLine_Get(int index) {
    return TimeLine_Exists(index) ? g_timelineSlots[static_cast<size_t>(index)].timeline.get() : nullptr;
}

const char* TimeLine_GetName(int index) {
    return TimeLine_Exists(index) ? g_timelineSlots[static_cast<size_t>(index)].name.c_str() : "<undefined>";
}

int TimeLine_Find(const char* name) {
    return g_timelineNameIndex.Lookup(name, TimeLine_Count(), [](int i) -> const char* {
        return g_timelineSlots[size_t(i)].timeline ? g_timelineSlots[size_t(i)].name.c_str() : nullptr;
    });
}

// Deleted slots are not reused: with three slots, empty or not, the new index is 3 and the name
// "__newtimeline3".
int TimeLine_Add() {
    int index = TimeLine_Count();
    g_timelineSlots.push_back({std::make_unique<CTimeLine>(), "__newtimeline" + std::to_string(index)});
    return index;
}

// The slot stays, empty: later timelines keep their indices.
bool TimeLine_Delete(int index) {
    g_timelineNameIndex.Invalidate();
    if (!TimeLine_Exists(index)) return false;
    g_timelineSlots[static_cast<size_t>(index)] = TimeLineSlot{};
    return true;
}

// The chunk holds a count and a list of offsets, which count from the start of the file, not of
// the chunk. Each record is a name offset, a moment count and 8-byte pairs of time and event
// offset, so the second pair starts at record + 16.
bool TimeLine_Load(const ChunkView& chunk) {
    g_timelineNameIndex.Invalidate();
    if (!GameFile_CheckOffsetList(chunk, 8)) return false;
    GameDataView c{chunk.payload, chunk.length};
    GameDataView file = g_GameImage.View();
    uint32_t count = c.U32(0);
    std::vector<TimeLineSlot> loaded(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = c.U32(4 + 4 * i);
        // A zero offset keeps its slot empty, so the indices after it do not shift.
        if (at == 0) continue;
        const char* name = nullptr;
        if (!file.StringAt(file.U32(at), &name)) return false;
        uint32_t moments = file.U32(at + 4);
        // The product is taken in 64 bits: 0x20000000 moments times 8 would wrap to 0 in 32 bits
        // and pass the check.
        if (!file.Has(at + 8, uint64_t(moments) * 8)) return false;
        auto timeline = std::make_unique<CTimeLine>();
        for (uint32_t m = 0; m < moments; ++m) {
            int32_t time = file.I32(at + 8 + 8 * m);
            uint32_t record = file.U32(at + 12 + 8 * m);
            if (!file.Has(record, 4)) return false;
            auto* event = new CEvent();
            event->LoadFromWord(file.U32(record));
            timeline->AppendMomentEvent(time, event);
        }
        loaded[i] = {std::move(timeline), name ? name : ""};
    }
    // Reached only when every record was read; a failure above leaves the old table in place.
    g_timelineSlots = std::move(loaded);
    return true;
}

bool TimeLine_Prepare() {
    for (int i = 0; i < TimeLine_Count(); ++i)
        if (CTimeLine* t = TimeLine_Get(i); t && !t->Prepare(i)) return false;
    return true;
}

void TimeLine_InitTables() { TimeLine_FreeAll(); }

void TimeLine_FreeAll() {
    g_timelineNameIndex.Invalidate();
    g_timelineSlots.clear();
    g_timelineSlots.shrink_to_fit();
    // Must follow the clearing of the slots, because destroying the timelines adds their events to
    // this list.
    g_retired.clear();
}

// Each function looks the index up again on every call, so a timeline deleted between two calls
// simply has no moments and no entries.
void TimeLine_Install() {
    TimelineSource source;
    source.momentCount = [](int timeline) {
        CTimeLine* t = TimeLine_Get(timeline);
        return t ? t->GetMomentCount() : 0;
    };
    source.momentTime = [](int timeline, int moment) {
        CTimeLine* t = TimeLine_Get(timeline);
        return t ? static_cast<float>(t->GetMomentTime(moment)) : 0.0f;
    };
    source.momentEntry = [](int timeline, int moment, int* script, CEvent** event) {
        CTimeLine* t = TimeLine_Get(timeline);
        return t && t->GetEntry(moment, script, event);
    };
    source.name = [](int timeline) { return TimeLine_GetName(timeline); };
    Timeline_SetSource(source);
}
