// An in-memory registry for the record-and-restore and policy tests, with the registry's rules:
// a write creates the key, key and value names compare without regard to ASCII letter case, a
// value keeps the spelling it was first written with. Reads and writes can be made to fail.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub/core/registry_record.h"
#include "hub/core/text.h"

namespace hub::test {

class MemoryRegistry : public hub::core::RegistryAccess {
public:
    using RegData = hub::core::RegData;
    using RegRead = hub::core::RegRead;
    using RegReadResult = hub::core::RegReadResult;

    RegReadResult read(std::string_view key, std::string_view name) override {
        ++reads;
        if (fails(fail_reads, key, name)) return {RegRead::Failed, {}};
        const Value* value = find(key, name);
        if (!value) return {RegRead::Absent, {}};
        return {RegRead::Present, value->data};
    }

    bool write(std::string_view key, std::string_view name, const RegData& data) override {
        ++writes;
        if (fails(fail_writes, key, name)) return false;
        Key& k = keys_[fold(key)];
        if (k.name.empty()) k.name = std::string(key);
        for (Value& v : k.values) {
            if (hub::core::equals_ascii_nocase(v.name, name)) {
                v.data = data;
                return true;
            }
        }
        k.values.push_back({std::string(name), data});
        return true;
    }

    bool remove(std::string_view key, std::string_view name) override {
        ++writes;
        if (fails(fail_writes, key, name)) return false;
        const auto k = keys_.find(fold(key));
        if (k == keys_.end()) return true;
        std::erase_if(k->second.values, [name](const Value& v) { return hub::core::equals_ascii_nocase(v.name, name); });
        return true;
    }

    std::optional<std::vector<std::string>> value_names(std::string_view key) override {
        if (fails(fail_reads, key, "*")) return std::nullopt;
        std::vector<std::string> out;
        const auto k = keys_.find(fold(key));
        if (k != keys_.end()) {
            for (const Value& v : k->second.values) out.push_back(v.name);
        }
        return out;
    }

    // Every value as "key\name" (lower case) -> data, without the keys below skip_prefix.
    std::map<std::string, RegData> values(std::string_view skip_prefix = hub::core::kRegistryRecordsKey) const {
        std::map<std::string, RegData> out;
        const std::string skip = fold(skip_prefix);
        for (const auto& [folded, key] : keys_) {
            if (!skip.empty() && folded.starts_with(skip)) continue;
            for (const Value& v : key.values) out[folded + "\\" + fold(v.name)] = v.data;
        }
        return out;
    }
    std::size_t count_under(std::string_view key) const {
        const auto k = keys_.find(fold(key));
        return k == keys_.end() ? 0 : k->second.values.size();
    }

    // Operations on these (key, name) pairs fail; name "*" stands for every value of the key
    // and for listing it.
    std::set<std::pair<std::string, std::string>> fail_reads;
    std::set<std::pair<std::string, std::string>> fail_writes;
    int reads = 0;
    int writes = 0;

    static std::string fold(std::string_view text) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }

private:
    struct Value {
        std::string name;
        RegData data;
    };
    struct Key {
        std::string name;
        std::vector<Value> values;
    };

    const Value* find(std::string_view key, std::string_view name) const {
        const auto k = keys_.find(fold(key));
        if (k == keys_.end()) return nullptr;
        for (const Value& v : k->second.values) {
            if (hub::core::equals_ascii_nocase(v.name, name)) return &v;
        }
        return nullptr;
    }
    static bool fails(const std::set<std::pair<std::string, std::string>>& set, std::string_view key, std::string_view name) {
        return set.count({fold(key), fold(name)}) || set.count({fold(key), "*"});
    }

    std::map<std::string, Key> keys_;
};

}  // namespace hub::test
