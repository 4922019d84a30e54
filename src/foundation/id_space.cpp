#include "foundation/id_space.h"

#include <algorithm>
#include <cmath>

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
    : m_first(first), m_last(last), m_range(int64_t{last} - first + 1), m_coverEnd(m_range),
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
    m_held.clear();
}

void IdSpace::MoveTo(int64_t next) {
    m_position = std::min(next - m_first, m_range) - 1;
    m_coverEnd = m_position + 1;
    m_held.clear();
}

void IdSpace::SetLast(int last) {
    m_last = last;
    m_range = int64_t{last} - m_first + 1;
    m_coverEnd = std::min(m_coverEnd, m_range);
    m_position = std::min(m_position, m_range - 1);
}

int IdSpace::IdAt(int64_t position) const {
    // Below first only in the first round of a count started low.
    return static_cast<int>(m_first + (position < 0 ? position : position % m_range));
}

int64_t IdSpace::Last() const { return IdAt(m_position); }

int64_t IdSpace::Laps() const { return m_position < 0 ? 0 : m_position / m_range; }

bool IdSpace::Held(int id) const { return std::binary_search(m_held.begin(), m_held.end(), id); }

bool IdSpace::LookDue() const { return m_position + 1 + std::min(kLookMargin, m_range / 4) >= m_coverEnd; }

void IdSpace::Look(const std::vector<double>& held) {
    m_held.clear();
    auto add = [&](double n) {
        if (n >= m_first && n <= m_last) m_held.push_back(static_cast<int>(n));
    };
    // A number names the id it is turned into: cut (the machine's conversion) or rounded (the built-ins').
    for (double n : held) {
        if (!std::isfinite(n)) continue;
        add(std::trunc(n));
        add(std::round(n));
    }
    if (m_eachInUse) m_eachInUse([&](int id) {
        if (id >= m_first && id <= m_last) m_held.push_back(id);
    });
    std::sort(m_held.begin(), m_held.end());
    m_held.erase(std::unique(m_held.begin(), m_held.end()), m_held.end());
    m_held.shrink_to_fit();
    // Every id of the next full round was handed out last before now (or never).
    m_coverEnd = m_position + 1 + m_range;
}

int IdSpace::Next() {
    bool looked = false;
    for (;;) {
        int64_t position = m_position + 1;
        if (position >= m_coverEnd) {
            // All the way round since a look in this call: every id is taken.
            if (looked) return -1;
            Look(IdSpace_HeldNumbers());
            looked = true;
        }
        m_position = position;
        int id = IdAt(position);
        if (Held(id) || (m_inUse && m_inUse(id))) continue;
        return id;
    }
}

void IdSpace_SetHeldNumbersScan(HeldNumbersScan scan) { g_scan = scan; }

std::vector<double> IdSpace_HeldNumbers() {
    std::vector<double> held;
    if (g_scan)
        g_scan([&](double n) {
            // Only numbers that can name an id of some space.
            if (n > -1 && n < 2147483648.0) held.push_back(n);
        });
    return held;
}

void IdSpace_LookIfDue() {
    std::vector<IdSpace*> due;
    for (IdSpace* space : Spaces())
        if (space->LookDue()) due.push_back(space);
    if (due.empty()) return;
    std::vector<double> held = IdSpace_HeldNumbers();
    for (IdSpace* space : due) space->Look(held);
}
