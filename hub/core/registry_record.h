// Changing registry values that are not only the hub's (browser policies, Windows settings) so
// that they can be given back: before the hub first writes a value it records what was there
// (nothing, or the type and data), and where it later removes the value it puts that prior state
// back and drops the record. A value the hub has no record of is never deleted, and a value that
// someone changed after the hub wrote it is left as they set it. Where nobody but the hub ever
// touched a value, the outcome is a plain write or delete.
//
// Records are values under kRegistryRecordsKey, one per recorded value. The uninstaller gives
// everything back with restore_all_records. The registry itself is reached through
// RegistryAccess: registry_access_win in the program, an in-memory registry in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hub::core {

// Value types as the registry numbers them.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// A value as the registry stores it: its type and its bytes (a REG_SZ's are UTF-16LE with the
// terminator, a REG_DWORD's four bytes little-endian).
struct RegData {
    std::uint32_t type = kRegBinary;
    std::vector<std::uint8_t> bytes;
    bool operator==(const RegData&) const = default;
};

// A value the hub wants written: a number or a text (UTF-8).
struct RegValue {
    enum class Type { Dword, String };
    Type type = Type::Dword;
    std::uint32_t dword = 0;
    std::string text;
    bool operator==(const RegValue&) const = default;
};

[[nodiscard]] RegData to_reg_data(const RegValue& value);
[[nodiscard]] RegData reg_dword(std::uint32_t value);
// REG_SZ: the text in UTF-16LE and a terminator. Bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] RegData reg_string(std::string_view utf8);
// The text of a REG_SZ or REG_EXPAND_SZ (up to its first terminator) in UTF-8; nothing for
// another type or an odd number of bytes.
[[nodiscard]] std::optional<std::string> reg_text(const RegData& data);

// One operation, keys below HKEY_CURRENT_USER without the root ("Software\\Policies\\...").
// value set: write it. value empty: remove what the hub wrote (give the prior state back).
// clear_key: give back every value the hub wrote under key (name is not used).
struct RegEntry {
    std::string key;
    std::string name;
    std::optional<RegValue> value;
    bool clear_key = false;
    bool operator==(const RegEntry&) const = default;
};

enum class RegRead { Present, Absent, Failed };
struct RegReadResult {
    RegRead status = RegRead::Absent;
    RegData data;
};

// The registry as the records need it. Key and value names are UTF-8 and, as in the registry,
// compared without regard to letter case.
class RegistryAccess {
public:
    virtual ~RegistryAccess() = default;
    // Absent when the key or the value does not exist; Failed when it could not be read.
    [[nodiscard]] virtual RegReadResult read(std::string_view key, std::string_view name) = 0;
    // Creates the key when missing.
    [[nodiscard]] virtual bool write(std::string_view key, std::string_view name, const RegData& data) = 0;
    // A missing key or value counts as removed.
    [[nodiscard]] virtual bool remove(std::string_view key, std::string_view name) = 0;
    // The names of the values under key; empty when the key does not exist, nothing when it
    // could not be listed.
    [[nodiscard]] virtual std::optional<std::vector<std::string>> value_names(std::string_view key) = 0;
};

inline constexpr std::string_view kRegistryRecordsKey = "Software\\Tovix\\Fendrix\\PolicyRecords";

// What the hub recorded of one value: the state before its first write (nothing: the value did
// not exist) and what it wrote last.
struct RegRecord {
    std::optional<RegData> prior;
    RegData written;
    bool operator==(const RegRecord&) const = default;
};

// A record is a REG_SZ under the records key. Its name is the value's key and name joined by "|"
// ("%" and "|" inside them written as %25 and %7C), so the registry's own case rule makes one
// record per value. Its data is "<prior>;<written>", each "absent" or "<type>:<hex bytes>".
[[nodiscard]] std::string record_value_name(std::string_view key, std::string_view name);
[[nodiscard]] std::optional<std::pair<std::string, std::string>> parse_record_value_name(std::string_view text);
[[nodiscard]] std::string encode_record(const RegRecord& record);
[[nodiscard]] std::optional<RegRecord> decode_record(std::string_view text);

struct RegApplyResult {
    std::size_t written = 0;   // values written
    std::size_t restored = 0;  // records given back (the prior state written back or left to another's value)
    std::size_t failed = 0;    // entries left as they were because a read or write failed
};

// Carries out the entries in order.
// - Set: a value the hub has no record of is recorded first (nothing is written when that fails,
//   so no prior state is ever lost); a value that someone else changed since the hub wrote it is
//   recorded anew. Nothing is written when the value already holds what is wanted.
// - Remove: with a record, and the value still what the hub wrote, the prior state goes back;
//   either way the record is dropped. Without a record the value is left alone.
// - Clear key: Remove for every recorded value under the key, except those a later entry of the
//   same run sets again (they keep their record and are simply written).
RegApplyResult apply_entries(std::span<const RegEntry> entries, RegistryAccess& registry,
                             std::string_view records_key = kRegistryRecordsKey);

// Gives every recorded value back (the uninstaller).
RegApplyResult restore_all_records(RegistryAccess& registry, std::string_view records_key = kRegistryRecordsKey);

}  // namespace hub::core
