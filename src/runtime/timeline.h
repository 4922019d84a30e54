// Timelines: moments (a step number and an action, an event or a script) in ascending order, the
// TMLN chunk, the table of timelines and their run-time creation and editing. The step's timeline
// pass (step_events) runs the moments through the source installed here.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CEvent;
struct ChunkView;

class CTimeLine {
public:
    CTimeLine() = default;
    ~CTimeLine();
    CTimeLine(const CTimeLine&) = delete;
    CTimeLine& operator=(const CTimeLine&) = delete;

    void Clear();
    int GetMomentCount() const { return static_cast<int>(m_moments.size()); }
    int GetMomentTime(int i) const; // 0 outside
    // The moment's action: a script index (>= 0) or an event; false outside.
    bool GetEntry(int i, int* script, CEvent** event) const;
    int FindMoment(int time) const;
    int FirstMomentAtOrAfter(float position) const;
    int LastMomentAtOrBefore(float position) const;
    void InsertMomentScript(int time, int script);
    void SetMomentScript(int time, int script);
    // Adds the script at the time, or replaces the action of the moment there.
    void AddMomentScript(int time, int script);
    void DeleteMoment(int time);
    // Takes ownership of the event (a moment read from the game data).
    void AppendMomentEvent(int time, CEvent* event);
    bool Prepare(int index);

private:
    struct Moment {
        int time = 0;
        int script = -1;
        std::unique_ptr<CEvent> event;
    };
    std::vector<Moment> m_moments;
};

int TimeLine_Count();
bool TimeLine_Exists(int index);
CTimeLine* TimeLine_Get(int index);
const char* TimeLine_GetName(int index); // "<undefined>" for an empty slot
int TimeLine_Find(const char* name);
int TimeLine_Add();
bool TimeLine_Delete(int index);
bool TimeLine_Load(const ChunkView& chunk);
bool TimeLine_Prepare();
void TimeLine_InitTables();
void TimeLine_FreeAll();

// Hands the step's timeline pass and the error report their view of the table.
void TimeLine_Install();
