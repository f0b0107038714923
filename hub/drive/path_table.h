// A table from paths to small values for the sync pass's hundred-thousand-entry look-ups: open
// addressing in one array (no allocation per entry), each slot keeping its key's hash, so a miss
// rarely touches the key's text. Keys are views: the owner keeps the texts alive and unmoved for
// the table's life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace hub::drive {

template <class V>
class PathTable {
public:
    // Room for n keys without growing.
    void reserve(std::size_t n) {
        std::size_t want = 16;
        while (want < n + n / 2 + 1) want *= 2;  // load at most 2/3
        if (want > slots_.size()) rehash(want);
    }

    // The value at key, inserted as value when absent; the bool says whether it was inserted
    // (an existing key keeps its value: the first one wins).
    std::pair<V*, bool> try_emplace(std::string_view key, V value) {
        if ((size_ + 1) * 3 > slots_.size() * 2) rehash(slots_.empty() ? 16 : slots_.size() * 2);
        const std::size_t h = hash_of(key);
        for (std::size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            Slot& s = slots_[i];
            if (!s.used) {
                s = Slot{key, h, std::move(value), true};
                ++size_;
                return {&s.value, true};
            }
            if (s.hash == h && s.key == key) return {&s.value, false};
        }
    }

    [[nodiscard]] V* find(std::string_view key) {
        return const_cast<V*>(std::as_const(*this).find(key));
    }
    [[nodiscard]] const V* find(std::string_view key) const {
        if (size_ == 0) return nullptr;
        const std::size_t h = hash_of(key);
        for (std::size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& s = slots_[i];
            if (!s.used) return nullptr;
            if (s.hash == h && s.key == key) return &s.value;
        }
    }
    [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }

private:
    struct Slot {
        std::string_view key;
        std::size_t hash = 0;
        V value{};
        bool used = false;
    };
    std::vector<Slot> slots_;  // a power of two long
    std::size_t size_ = 0;

    static std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

    void rehash(std::size_t count) {
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(count));
        for (Slot& s : old) {
            if (!s.used) continue;
            std::size_t i = s.hash & (count - 1);
            while (slots_[i].used) i = (i + 1) & (count - 1);
            slots_[i] = std::move(s);
        }
    }
};

}  // namespace hub::drive
