/*
 * Keeps a reversible record for each registry value the hub writes, so that the value's state from
 * before the hub can be put back. set_value stores the record (prior and written data) before
 * touching the value, and puts the old record back if the value write fails. restore_value gives
 * the prior state back only while the value still holds what the hub wrote, then drops the record.
 * apply_entries runs entries in order, and restore_all_records gives back every record.
 */
#include "hub/core/registry_record.h"

#include <charconv>

#include "hub/core/text.h"

namespace hub::core {

namespace {

constexpr std::string_view kAbsent = "absent";

// Writes one UTF-16 unit low byte first, matching REG_SZ's little-endian layout.
void put_unit(std::vector<std::uint8_t>& out, char16_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
}


// Escapes only '%' and '|', so the single '|' in a record name always separates key from name. For
// example, "A|B" becomes "A%7CB".
std::string escape_part(std::string_view part) {
    std::string out;
    out.reserve(part.size());
    for (const char c : part) {
        if (c == '%') {
            out += "%25";
        } else if (c == '|') {
            out += "%7C";
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> unescape_part(std::string_view part) {
    std::string out;
    out.reserve(part.size());
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] != '%') {
            out += part[i];
            continue;
        }
        // Takes up to two characters. A '%' at or near the end gives a shorter code, which matches
        // neither escape, so the whole part fails.
        const std::string_view code = part.substr(i + 1, 2);
        if (code == "25") {
            out += '%';
        } else if (equals_ascii_nocase(code, "7C")) {
            out += '|';
        } else {
            return std::nullopt;
        }
        i += 2;
    }
    return out;
}

std::string encode_data(const RegData& data) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Decimal type, a colon, then two lowercase hex digits per byte; reg_dword(1) encodes as
    // "4:01000000".
    std::string out = std::to_string(data.type) + ":";
    out.reserve(out.size() + data.bytes.size() * 2);
    for (const std::uint8_t b : data.bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<RegData> decode_data(std::string_view text) {
    const std::size_t colon = text.find(':');
    // The type must be a non-empty decimal number that fills everything before the colon. The hex
    // after it may be empty (no bytes) but must have even length, and either letter case decodes.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    RegData data;
    const char* first = text.data();
    const char* last = text.data() + colon;
    const auto [end, error] = std::from_chars(first, last, data.type);
    if (error != std::errc() || end != last) return std::nullopt;
    const std::string_view hex = text.substr(colon + 1);
    if (hex.size() % 2 != 0) return std::nullopt;
    data.bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        data.bytes.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    return data;
}

// One record as found: none, a usable one, or a read that failed. A record that does not decode
// (someone edited it) gives nothing to restore and counts as none.
struct FoundRecord {
    RegRead status = RegRead::Absent;
    RegRecord record;
};

FoundRecord find_record(RegistryAccess& registry, std::string_view records_key, std::string_view key,
                        std::string_view name) {
    FoundRecord found;
    const RegReadResult read = registry.read(records_key, record_value_name(key, name));
    if (read.status != RegRead::Present) {
        found.status = read.status;
        return found;
    }
    const std::optional<std::string> text = reg_text(read.data);
    const std::optional<RegRecord> record = text ? decode_record(*text) : std::nullopt;
    // An undecodable record leaves status Absent. set_value then records the current value anew,
    // and restore_value leaves the value alone.
    if (!record) return found;
    found.status = RegRead::Present;
    found.record = *record;
    return found;
}

bool store_record(RegistryAccess& registry, std::string_view records_key, std::string_view key, std::string_view name,
                  const RegRecord& record) {
    return registry.write(records_key, record_value_name(key, name), reg_string(encode_record(record)));
}

bool drop_record(RegistryAccess& registry, std::string_view records_key, std::string_view key, std::string_view name) {
    return registry.remove(records_key, record_value_name(key, name));
}

void set_value(RegistryAccess& registry, std::string_view records_key, const RegEntry& entry, RegApplyResult& result) {
    const RegData want = to_reg_data(*entry.value);
    const FoundRecord found = find_record(registry, records_key, entry.key, entry.name);
    const RegReadResult current = registry.read(entry.key, entry.name);
    if (found.status == RegRead::Failed || current.status == RegRead::Failed) {
        ++result.failed;
        return;
    }
    // The value still holds the hub's last write, so the original prior is kept. For example, if
    // there was no prior, the hub wrote 1 and now writes 2, the prior stays absent.
    const bool hub_value = found.status == RegRead::Present && current.status == RegRead::Present &&
                           current.data == found.record.written;
    RegRecord next;
    if (hub_value) {
        next.prior = found.record.prior;
    } else if (current.status == RegRead::Present) {
        // First write, or someone replaced the hub's value since: theirs is what goes back later.
        next.prior = current.data;
    }
    next.written = want;
    // Skips rewriting a record that would come out identical, for example when the value already
    // holds what is wanted and is recorded as such.
    const bool record_changes = found.status != RegRead::Present || !(found.record == next);
    // Because the record goes before the value, an interrupted run leaves at most a record whose
    // written data is not in place, and restore_value then just drops it.
    if (record_changes && !store_record(registry, records_key, entry.key, entry.name, next)) {
        ++result.failed;
        return;
    }
    // A value that already holds the wanted data counts as neither written nor failed.
    if (current.status == RegRead::Present && current.data == want) return;
    if (!registry.write(entry.key, entry.name, want)) {
        // Put the record back as it was, so it still describes the value in place.
        if (record_changes) {
            // A record that existed goes back to its old content; one created just now is removed.
            if (found.status == RegRead::Present) {
                (void)store_record(registry, records_key, entry.key, entry.name, found.record);
            } else {
                (void)drop_record(registry, records_key, entry.key, entry.name);
            }
        }
        ++result.failed;
        return;
    }
    ++result.written;
}

void restore_value(RegistryAccess& registry, std::string_view records_key, std::string_view key, std::string_view name,
                   RegApplyResult& result) {
    const FoundRecord found = find_record(registry, records_key, key, name);
    if (found.status == RegRead::Failed) {
        ++result.failed;
        return;
    }
    if (found.status == RegRead::Absent) return;  // not the hub's value: left alone
    const RegReadResult current = registry.read(key, name);
    if (current.status == RegRead::Failed) {
        ++result.failed;
        return;
    }
    // Only a value still equal to what the hub last wrote is given back: the prior data is
    // written, or, with no prior, the value is deleted. A value someone changed or deleted stays
    // as it is.
    if (current.status == RegRead::Present && current.data == found.record.written) {
        const bool back = found.record.prior ? registry.write(key, name, *found.record.prior) : registry.remove(key, name);
        if (!back) {
            ++result.failed;  // the record stays for the next attempt
            return;
        }
    }
    // The record is dropped either way, and restored counts both the given-back case and the
    // left-alone case.
    if (!drop_record(registry, records_key, key, name)) {
        ++result.failed;
        return;
    }
    ++result.restored;
}

// The recorded values (key, name) under records_key, or nothing when they cannot be listed.
std::optional<std::vector<std::pair<std::string, std::string>>> recorded_values(RegistryAccess& registry,
                                                                                std::string_view records_key) {
    const std::optional<std::vector<std::string>> names = registry.value_names(records_key);
    if (!names) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& text : *names) {
        // Record names that do not parse are skipped rather than failing the whole listing.
        if (auto parsed = parse_record_value_name(text)) out.push_back(std::move(*parsed));
    }
    return out;
}

// Only later set entries count, matched on key and name without regard to letter case, as the
// registry compares them.
bool set_later(std::span<const RegEntry> later, std::string_view key, std::string_view name) {
    for (const RegEntry& entry : later) {
        if (!entry.clear_key && entry.value && equals_ascii_nocase(entry.key, key) && equals_ascii_nocase(entry.name, name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

RegData reg_dword(std::uint32_t value) {
    RegData data;
    data.type = kRegDword;
    // Little-endian: 0x12345678 gives the bytes 78 56 34 12.
    for (int i = 0; i < 4; ++i) data.bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return data;
}

RegData reg_string(std::string_view utf8) {
    RegData data;
    data.type = kRegSz;
    data.bytes.reserve(utf8.size() * 2 + 2);
    // Each byte that is not valid UTF-8 becomes one U+FFFD and is consumed alone, so decoding
    // always advances.
    while (!utf8.empty()) {
        char32_t cp = 0;
        std::size_t n = decode_utf8_char(utf8, cp);
        if (n == 0) {
            cp = 0xFFFD;
            n = 1;
        }
        utf8.remove_prefix(n);
        // Code points above U+FFFF become a surrogate pair: U+1F600 gives D83D, then DE00.
        if (cp >= 0x10000) {
            put_unit(data.bytes, static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            put_unit(data.bytes, static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            put_unit(data.bytes, static_cast<char16_t>(cp));
        }
    }
    // The terminator is part of the data, so "ab" takes six bytes.
    put_unit(data.bytes, 0);
    return data;
}

RegData to_reg_data(const RegValue& value) {
    return value.type == RegValue::Type::Dword ? reg_dword(value.dword) : reg_string(value.text);
}

std::optional<std::string> reg_text(const RegData& data) {
    if ((data.type != kRegSz && data.type != kRegExpandSz) || data.bytes.size() % 2 != 0) return std::nullopt;
    std::string out;
    const std::size_t units = data.bytes.size() / 2;
    const auto unit = [&data](std::size_t i) {
        return static_cast<char16_t>(data.bytes[2 * i] | (data.bytes[2 * i + 1] << 8));
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t u = unit(i);
        if (u == 0) break;
        char32_t cp = u;
        // A high surrogate followed by a low one joins into one code point (D83D DE00 gives
        // U+1F600); any unpaired surrogate becomes U+FFFD.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
            cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            cp = 0xFFFD;
        }
        append_utf8(out, cp);
    }
    return out;
}

std::string record_value_name(std::string_view key, std::string_view name) {
    return escape_part(key) + "|" + escape_part(name);
}

std::optional<std::pair<std::string, std::string>> parse_record_value_name(std::string_view text) {
    const std::size_t bar = text.find('|');
    // Exactly one bar is required, since escape_part leaves no bar inside a key or name. The key
    // must be non-empty, while the name may be empty.
    if (bar == std::string_view::npos || text.find('|', bar + 1) != std::string_view::npos) return std::nullopt;
    std::optional<std::string> key = unescape_part(text.substr(0, bar));
    std::optional<std::string> name = unescape_part(text.substr(bar + 1));
    if (!key || !name || key->empty()) return std::nullopt;
    return std::make_pair(std::move(*key), std::move(*name));
}

std::string encode_record(const RegRecord& record) {
    // For example, a value that did not exist before the hub wrote DWORD 1 is recorded as
    // "absent;4:01000000".
    return (record.prior ? encode_data(*record.prior) : std::string(kAbsent)) + ";" + encode_data(record.written);
}

std::optional<RegRecord> decode_record(std::string_view text) {
    // Splitting at the first ';' is unambiguous, because neither "absent" nor "<type>:<hex>" can
    // contain one.
    const std::size_t semicolon = text.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    const std::string_view prior = text.substr(0, semicolon);
    RegRecord record;
    if (prior != kAbsent) {
        record.prior = decode_data(prior);
        if (!record.prior) return std::nullopt;
    }
    std::optional<RegData> written = decode_data(text.substr(semicolon + 1));
    if (!written) return std::nullopt;
    record.written = std::move(*written);
    return record;
}

RegApplyResult apply_entries(std::span<const RegEntry> entries, RegistryAccess& registry, std::string_view records_key) {
    RegApplyResult result;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const RegEntry& entry = entries[i];
        if (entry.clear_key) {
            // Records are listed afresh for each clear entry, so changes from earlier entries in
            // the same run are seen. A listing failure counts once, and the run goes on.
            const auto recorded = recorded_values(registry, records_key);
            if (!recorded) {
                ++result.failed;
                continue;
            }
            for (const auto& [key, name] : *recorded) {
                // The key must match exactly apart from letter case, so values under subkeys are
                // not cleared.
                if (!equals_ascii_nocase(key, entry.key) || set_later(entries.subspan(i + 1), key, name)) continue;
                restore_value(registry, records_key, key, name, result);
            }
        } else if (entry.value) {
            set_value(registry, records_key, entry, result);
        } else {
            restore_value(registry, records_key, entry.key, entry.name, result);
        }
    }
    return result;
}

RegApplyResult restore_all_records(RegistryAccess& registry, std::string_view records_key) {
    RegApplyResult result;
    const auto recorded = recorded_values(registry, records_key);
    if (!recorded) {
        ++result.failed;
        return result;
    }
    for (const auto& [key, name] : *recorded) restore_value(registry, records_key, key, name, result);
    return result;
}

}  // namespace hub::core
