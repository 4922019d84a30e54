// A hash map from names to table indices, standing in for walks over a table that compare each name.
// It answers what the walk answered: entries are added in the walk's order and the first one added
// for a name wins (a walk from newest to oldest adds with Replace instead). Owners keep theirs on the
// heap and never destroy it, since tables may be freed while the process exits.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

class NameIndex {
public:
    // Keeps the index already there for the name.
    void Add(std::string_view name, int index) {
        Mark(name);
        m_map.try_emplace(std::string(name), index);
    }
    void Replace(std::string_view name, int index) {
        Mark(name);
        m_map.insert_or_assign(std::string(name), index);
    }
    int Find(std::string_view name) const {
        if (!MayHold(name)) return -1;
        auto it = m_map.find(name);
        return it == m_map.end() ? -1 : it->second;
    }
    void Clear() {
        m_map.clear();
        m_seen.fill(0);
        m_filled = 0;
    }
    // Something was removed or renamed: the next lookup refills from the table.
    void Invalidate() { m_stale = true; }

    // The lookup of a table of count slots whose names nameAt(i) answers (null for an empty slot).
    // Slots added at the end since the last lookup are taken in; a stale index is refilled; an index
    // that names a slot whose name no longer matches is refilled once, so that the answer is always
    // the walk's.
    template <class NameAt> int Lookup(const char* name, int count, NameAt nameAt) {
        if (!name) return -1;
        Sync(count, nameAt);
        if (m_map.empty()) return -1; // the compiler asks every table about every name
        int index = Find(name);
        if (index < 0 || Matches(nameAt, index, count, name)) return index;
        m_stale = true;
        Sync(count, nameAt);
        index = Find(name);
        return index >= 0 && Matches(nameAt, index, count, name) ? index : -1;
    }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    // The first letters and lengths of the names ever added since the last clear. The compiler asks
    // every table about every name, and names of one kind mostly share a prefix ("obj_", "rm_"), so
    // most misses stop here without hashing.
    static size_t SeenBit(std::string_view name) {
        size_t first = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
        return first * kLengthBuckets + (name.size() < kLengthBuckets ? name.size() : kLengthBuckets - 1);
    }
    void Mark(std::string_view name) {
        size_t bit = SeenBit(name);
        m_seen[bit / 64] |= uint64_t(1) << (bit % 64);
    }
    bool MayHold(std::string_view name) const {
        size_t bit = SeenBit(name);
        return (m_seen[bit / 64] >> (bit % 64)) & 1;
    }
    static constexpr size_t kLengthBuckets = 32;

    template <class NameAt> static bool Matches(NameAt& nameAt, int index, int count, const char* name) {
        if (index >= count) return false;
        const char* at = nameAt(index);
        return at && std::string_view(at) == name;
    }
    template <class NameAt> void Sync(int count, NameAt& nameAt) {
        if (m_stale || count < m_filled) {
            Clear();
            m_stale = false;
        }
        for (; m_filled < count; ++m_filled)
            if (const char* at = nameAt(m_filled)) Add(at, m_filled);
    }

    std::unordered_map<std::string, int, Hash, std::equal_to<>> m_map;
    std::array<uint64_t, 256 * kLengthBuckets / 64> m_seen{};
    int m_filled = 0;
    bool m_stale = false;
};
