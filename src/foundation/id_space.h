// Ids the engine hands a game one after another for things it names by number: instances, surfaces,
// sound voices. They stay at or below 2^31 - 1: a script's reference to an instance travels through the
// machine as a 32-bit selector, and every built-in reads ids as 32-bit integers.
//
// Ids go upward from where a run starts them. Once the last id has been handed out, the count comes
// round to the first again, and from then on an id is handed out only when nothing can still name it:
// it is not in use, and at the last look the game held no such number in its variables, arrays and
// data structures, and nothing in use had that id. Looks are taken between steps (IdSpace_LookIfDue),
// always before the count comes round to the ids handed out since the look before: so every id handed
// out again was handed out last before a look that found it free, and since then only a number the game
// made up itself, or kept where the look does not reach (a buffer, a file, a string), can name it.
// When the count would reach such ids in the middle of a step (more ids in one step than the margin
// left), it looks at once. When every id is in use or held, none is handed out (-1).
//
// A look is needed only over ids that may have been handed out before: the space keeps the highest id
// the game's world may have been given (in this run, and in the runs its loaded saves came from; once
// the count came round, every id). Ids above it are new, and a number the game holds that happens to
// equal one names nothing, as in a first round.
//
// Main thread only.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class IdSpace {
public:
    using Visitor = std::function<void(int id)>;
    // inUse answers whether an id is taken now; eachInUse visits every id taken now (at a look).
    IdSpace(int first, int last, std::function<bool(int)> inUse, std::function<void(const Visitor&)> eachInUse);
    ~IdSpace();
    IdSpace(const IdSpace&) = delete;
    IdSpace& operator=(const IdSpace&) = delete;

    // A run starts: the next id is next (below first only where tests count from low ids; past last
    // it comes round at once). Ids from next upward were never handed out.
    void Start(int64_t next);
    // The count moves to next while the world was replaced (a game load) by one whose numbers may name
    // ids up to broughtHigh (what GivenHigh was where it was saved). When ids from next upward may have
    // been given, by the world kept or the one brought, nothing is handed out before a look; else no
    // look is due. That look (IdSpace_LookIfDue) clears only the ids the count reaches next that may
    // have been given (at most twice the margin), so that a game holding millions of numbers does not
    // sort them all at every load.
    void MoveTo(int64_t next, int64_t broughtHigh);
    // The highest id the world may have been given (first - 1: none yet; LastId once it came round).
    int64_t GivenHigh() const;
    // The next id, or -1 when none is free.
    int Next();
    // The last id handed out or passed over (next - 1 right after Start).
    int64_t Last() const;
    // Ids come round again within margin of the end of what the last look cleared.
    bool LookDue() const;
    // Looks now, given the numbers the game holds (any order, any value): every id of the next round.
    void Look(const std::vector<double>& held) { Look(held, m_range); }
    // Looks at the next `window` ids the count reaches only (at most a round).
    void Look(const std::vector<double>& held, int64_t window);
    // The same in three parts, the numbers given one at a time as a walk finds them.
    void BeginLook(int64_t window);
    void Note(double held) {
        // A number names the id it is turned into: cut (the machine's conversion) or rounded (the
        // built-ins'), so one past a half names the id above too. NaN fails the first test.
        if (!(held > m_first - 1.0 && held < m_last + 1.0)) return;
        const auto cut = static_cast<int64_t>(held); // in range, so no call to trunc
        NoteId(cut);
        if (held - static_cast<double>(cut) >= 0.5) NoteId(cut + 1);
    }
    void EndLook();
    // The ids the look due now needs to clear: after a move, the next that may have been given (at most
    // twice the margin); else a round.
    int64_t WindowDue() const;
    // Ids end at last from now on (tests narrow a space to run it out).
    void SetLast(int last);
    int First() const { return m_first; }
    int LastId() const { return m_last; }
    int64_t Laps() const; // how often the count came round

private:
    int IdAt(int64_t position) const;
    bool Held(int id) const;
    int64_t Margin() const;
    // Where an id of the space lies in the last look's window, counted from its start (0 to range - 1).
    int64_t WindowOffset(int64_t id) const {
        int64_t offset = id - m_windowStart;
        return offset < 0 ? offset + m_range : offset;
    }
    void NoteId(int64_t id) {
        if (id < m_first || id > m_last) return;
        if (m_window == m_range) {
            m_held.push_back(static_cast<int>(id));
            return;
        }
        int64_t offset = WindowOffset(id);
        if (offset < m_window) m_heldBits[static_cast<size_t>(offset >> 6)] |= uint64_t{1} << (offset & 63);
    }
    void Forget(); // the last look's ids

    int m_first, m_last;
    int64_t m_range;
    int64_t m_position = -1; // of the last id handed out or passed over; id = first + position % range
    int64_t m_coverEnd = 0;  // positions below it were last handed out before the last look (or never)
    bool m_moved = false;    // moved (MoveTo) and not looked at since
    int64_t m_given = 0;     // positions below it may have been given (m_range: any)
    // Ids in use or held at the last look, of those it cleared: sorted, or, for a look at fewer ids
    // than a round, one bit for each id of its window (no sort of millions of numbers at a load).
    std::vector<int> m_held;
    std::vector<uint64_t> m_heldBits;
    int64_t m_window;          // how many ids the last look cleared (a round: m_held)
    int64_t m_windowStart = 0; // its first id
    std::function<bool(int)> m_inUse;
    std::function<void(const Visitor&)> m_eachInUse;
};

// The numbers the game holds anywhere a look reaches, given to visit a batch at a time (installed at
// start-up; none: nothing is held).
using HeldNumbersVisit = std::function<void(const double* numbers, size_t count)>;
using HeldNumbersScan = void (*)(const HeldNumbersVisit& visit);
void IdSpace_SetHeldNumbersScan(HeldNumbersScan scan);
// Looks for every space whose look is due (one walk of the held numbers for all of them). Called
// between steps and wherever the world was just replaced.
void IdSpace_LookIfDue();
