/*
 * Reads and writes the synced-local index: an optional owner line, then one tab-separated entry
 * per line. IndexReader gathers pieces of any size into lines in pending_ and hands each one to
 * line(), which tries the first line as the owner and reads every other line as an entry. The
 * writers keep the reader's limits, so what they write reads back unchanged.
 */
#include "hub/drive/local_index.h"

#include "hub/core/text.h"
#include "hub/drive/hash_cache.h"
#include "hub/service/percent_encode.h"

namespace hub::drive {

namespace {

constexpr std::string_view kOwnerPrefix = "#owner ";

// A '%' with two hex digits after it becomes that byte, and any other '%' stays as it is, so "a%2"
// is unchanged and "a%41" becomes "aA".
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

std::string owner_line(const IndexOwner& owner) {
    return std::string(kOwnerPrefix) + "account_uid=" + hub::service::percent_encode(owner.account_uid) +
           " root_id=" + hub::service::percent_encode(owner.root_id) + "\r\n";
}

std::optional<IndexOwner> parse_owner_line(std::string_view line) {
    // Every entry line holds a tab, so no entry passes for the owner, even one whose uid begins
    // "#owner ".
    if (!line.starts_with(kOwnerPrefix) || line.find('\t') != std::string_view::npos) return std::nullopt;
    line.remove_prefix(kOwnerPrefix.size());
    IndexOwner owner;
    // Fields split at single spaces. A field without '=' is skipped, unknown keys are ignored, a
    // repeated key keeps its last value, and a missing key leaves its member empty.
    while (!line.empty()) {
        const std::size_t space = line.find(' ');
        const std::string_view field = line.substr(0, space);
        line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
        const std::size_t eq = field.find('=');
        if (eq == std::string_view::npos) continue;
        if (field.substr(0, eq) == "account_uid") owner.account_uid = percent_decode(field.substr(eq + 1));
        if (field.substr(0, eq) == "root_id") owner.root_id = percent_decode(field.substr(eq + 1));
    }
    return owner;
}

void IndexReader::line(std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // Only the first line may be the owner. A first line that is not one is read as an entry, and
    // a later "#owner" line has no tab and drops out below.
    if (first_line_) {
        first_line_ = false;
        if (auto owner = parse_owner_line(text)) {
            result_.owner = std::move(owner);
            return;
        }
    }
    const std::size_t tab = text.find('\t');
    if (tab == std::string_view::npos) return;
    const std::string_view uid = text.substr(0, tab);
    std::string_view rest = text.substr(tab + 1);
    const std::size_t second = rest.find('\t');
    const std::string_view path = rest.substr(0, second);
    // Everything after the second tab is the hash text. It is kept only when is_sha256_text
    // accepts it; otherwise the hash is stored empty.
    const std::string_view hash = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
    // A value too long to keep whole would name another file or path: the entry is left out.
    if (uid.empty() || path.empty() || uid.size() > kFileUidBytes || path.size() > kRelPathBytes) return;
    // A carriage return inside a value is no line end; such an entry could not be written back.
    if (uid.find('\r') != std::string_view::npos || path.find('\r') != std::string_view::npos) return;
    result_.entries.push_back(IndexEntry{std::string(uid), std::string(path),
                                         is_sha256_text(hash) ? std::string(hash) : std::string()});
}

// A line cut between pieces waits in pending_ until its '\n' arrives, while a line inside one
// piece is parsed in place. Example: the pieces "u1\tp" and "1\r\nu2" give the line "u1\tp1\r" and
// leave "u2" pending.
void IndexReader::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
            pending_.append(bytes);
            return;
        }
        if (pending_.empty()) {
            line(bytes.substr(0, end));
        } else {
            pending_.append(bytes.substr(0, end));
            line(pending_);
            pending_.clear();
        }
        bytes.remove_prefix(end + 1);
    }
}

// A last line without '\n' is parsed here. The result is moved out, so a reader is finished only
// once.
IndexReader::Result IndexReader::finish() {
    if (!pending_.empty()) {
        line(pending_);
        pending_.clear();
    }
    return std::move(result_);
}

IndexReader::Result parse_index(std::string_view text) {
    IndexReader reader;
    reader.feed(text);
    return reader.finish();
}

std::string format_index_entry(const IndexEntry& e) {
    // A refused entry comes out empty and so vanishes from format_index. These are the reader's
    // own limits, so nothing written is split or dropped on reading.
    if (e.file_uid.empty() || e.rel_path.empty() || e.file_uid.size() > kFileUidBytes || e.rel_path.size() > kRelPathBytes) {
        return {};
    }
    for (const std::string_view v : {std::string_view(e.file_uid), std::string_view(e.rel_path)}) {
        if (v.find_first_of("\t\r\n") != std::string_view::npos) return {};
    }
    return e.file_uid + "\t" + e.rel_path + "\t" + (is_sha256_text(e.sha256) ? e.sha256 : std::string()) + "\r\n";
}

std::string format_index(const IndexOwner& owner, const std::vector<IndexEntry>& entries) {
    std::string out = owner_line(owner);
    for (const IndexEntry& e : entries) out += format_index_entry(e);
    return out;
}

IndexOwnership index_ownership(const std::optional<IndexOwner>& owner, std::string_view account_uid,
                               std::string_view root_id) {
    // No owner line gives Unowned. Otherwise Ours needs a non-empty account_uid that is equal
    // ignoring ASCII case and a root_id that is exactly equal, so an empty account_uid is always
    // Foreign.
    if (!owner) return IndexOwnership::Unowned;
    if (!account_uid.empty() && hub::core::equals_ascii_nocase(owner->account_uid, account_uid) &&
        owner->root_id == root_id) {
        return IndexOwnership::Ours;
    }
    return IndexOwnership::Foreign;
}

std::string account_file_name(std::string_view stem, std::string_view account_uid, std::string_view primary_account_uid) {
    // An empty primary also gives the plain name, so with no primary set every account shares
    // "<stem>.tsv".
    if (account_uid.empty() || primary_account_uid.empty() ||
        hub::core::equals_ascii_nocase(account_uid, primary_account_uid)) {
        return std::string(stem) + ".tsv";
    }
    return std::string(stem) + "." + hub::service::percent_encode(account_uid) + ".tsv";
}

std::string index_file_name(std::string_view account_uid, std::string_view primary_account_uid) {
    return account_file_name("synced_local_index", account_uid, primary_account_uid);
}

}  // namespace hub::drive
