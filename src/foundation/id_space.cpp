#include "foundation/id_space.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

std::vector<IdSpace*>& Spaces() {
    static std::vector<IdSpace*> spaces;
    return spaces;
}

HeldNumbersScan g_scan = nullptr;

// Ids come round again no later than this far ahead of the end of what the last look cleared: the
// looks between steps are taken that much earlier, so that none is needed in the middle of one.
constexpr int64_t kLookMargin = int64_t{1} << 24;

} // namespace

IdSpace::IdSpace(int first, int last, std::function<bool(int)> inUse, std::function<void(const Visitor&)> eachInUse)
    : m_first(first), m_last(last), m_range(int64_t{last} - first + 1), m_coverEnd(m_range), m_window(m_range),
      m_inUse(std::move(inUse)), m_eachInUse(std::move(eachInUse)) {
    Spaces().push_back(this);
}

IdSpace::~IdSpace() {
    auto& spaces = Spaces();
    spaces.erase(std::remove(spaces.begin(), spaces.end(), this), spaces.end());
}

void IdSpace::Start(int64_t next) {
    m_position = std::min(next - m_first, m_range) - 1;
    m_coverEnd = std::max(m_range, m_position + 1);
    m_given = std::max<int64_t>(m_position + 1, 0);
    m_moved = false;
    Forget();
}

void IdSpace::MoveTo(int64_t next, int64_t broughtHigh) {
    m_position = std::min(next - m_first, m_range) - 1;
    Forget();
    // Ids from here on need a look only where they may have been given: by this world (a structure kept
    // over the load may hold one) or by the one the save brings.
    const int64_t from = std::max<int64_t>(m_position + 1, 0);
    const int64_t brought = std::clamp<int64_t>(broughtHigh - m_first + 1, 0, m_range);
    m_given = std::min(std::max({m_given, brought, from}), m_range);
    m_moved = m_given > from;
    // Else nothing from here to the round's end was ever given: as at a start.
    m_coverEnd = m_moved ? m_position + 1 : std::max(m_range, m_position + 1);
}

int64_t IdSpace::GivenHigh() const { return m_given >= m_range ? m_last : m_first + m_given - 1; }

void IdSpace::SetLast(int last) {
    const bool windowed = m_window != m_range;
    m_last = last;
    m_range = int64_t{last} - m_first + 1;
    m_coverEnd = std::min(m_coverEnd, m_range);
    m_position = std::min(m_position, m_range - 1);
    m_given = std::min(m_given, m_range);
    if (windowed) {
        // The last look's window no longer maps onto the ids: look again before handing one out.
        Forget();
        m_coverEnd = std::min(m_coverEnd, m_position + 1);
    }
    m_window = m_range;
}

void IdSpace::Forget() {
    m_held.clear();
    m_heldBits.clear();
    m_window = m_range;
}

int IdSpace::IdAt(int64_t position) const {
    // Below first only in the first round of a count started low.
    return static_cast<int>(m_first + (position < 0 ? position : position % m_range));
}

int64_t IdSpace::Last() const { return IdAt(m_position); }

int64_t IdSpace::Laps() const { return m_position < 0 ? 0 : m_position / m_range; }

int64_t IdSpace::Margin() const { return std::min(kLookMargin, m_range / 4); }

bool IdSpace::LookDue() const { return m_position + 1 + Margin() >= m_coverEnd; }

int64_t IdSpace::WindowDue() const {
    // After a move, the ids the count reaches next that may have been given, up to twice the margin.
    return m_moved ? std::clamp<int64_t>(m_given - (m_position + 1), 1, 2 * Margin()) : m_range;
}

bool IdSpace::Held(int id) const {
    if (m_window == m_range) return std::binary_search(m_held.begin(), m_held.end(), id);
    int64_t offset = WindowOffset(id);
    return offset < m_window && (m_heldBits[static_cast<size_t>(offset >> 6)] >> (offset & 63) & 1);
}

void IdSpace::BeginLook(int64_t window) {
    m_held.clear();
    m_heldBits.clear();
    m_moved = false;
    // The ids of the window, from the next one on (a count still below first clears a whole round).
    if (window <= 0 || window > m_range || m_position + 1 < 0) window = m_range;
    m_window = window;
    m_windowStart = IdAt(m_position + 1);
    if (window < m_range) m_heldBits.assign(static_cast<size_t>((window + 63) / 64), 0);
}

void IdSpace::EndLook() {
    if (m_eachInUse) m_eachInUse([&](int id) { NoteId(id); });
    if (m_window == m_range) {
        std::sort(m_held.begin(), m_held.end());
        m_held.erase(std::unique(m_held.begin(), m_held.end()), m_held.end());
        m_held.shrink_to_fit();
    }
    // Every id of the window was handed out last before now (or never), and so was every id past the
    // highest the world may have been given, to the round's end.
    m_coverEnd = m_position + 1 + m_window;
    if (m_given <= m_coverEnd) m_coverEnd = std::max(m_coverEnd, m_range);
}

void IdSpace::Look(const std::vector<double>& held, int64_t window) {
    BeginLook(window);
    for (double n : held) Note(n);
    EndLook();
}

namespace {

// One walk of what the game holds for every space given; each looks at the window it needs now.
void LookAll(const std::vector<IdSpace*>& spaces, bool windowDue) {
    for (IdSpace* space : spaces) space->BeginLook(windowDue ? space->WindowDue() : INT64_MAX);
    if (g_scan && spaces.size() == 1) {
        IdSpace* space = spaces.front(); // the usual case (a load, a count near its cover's end)
        g_scan([space](const double* numbers, size_t count) {
            for (size_t i = 0; i < count; ++i) space->Note(numbers[i]);
        });
    } else if (g_scan) {
        g_scan([&](const double* numbers, size_t count) {
            for (IdSpace* space : spaces)
                for (size_t i = 0; i < count; ++i) space->Note(numbers[i]);
        });
    }
    for (IdSpace* space : spaces) space->EndLook();
}

} // namespace

int IdSpace::Next() {
    bool looked = false;
    for (;;) {
        int64_t position = m_position + 1;
        if (position >= m_coverEnd) {
            // All the way round since a look in this call: every id is taken.
            if (looked) return -1;
            LookAll({this}, false);
            looked = true;
        }
        m_position = position;
        int id = IdAt(position);
        if (Held(id) || (m_inUse && m_inUse(id))) continue;
        if (position >= m_given) m_given = std::min(position + 1, m_range);
        return id;
    }
}

void IdSpace_SetHeldNumbersScan(HeldNumbersScan scan) { g_scan = scan; }

void IdSpace_LookIfDue() {
    std::vector<IdSpace*> due;
    for (IdSpace* space : Spaces())
        if (space->LookDue()) due.push_back(space);
    if (!due.empty()) LookAll(due, true);
}
