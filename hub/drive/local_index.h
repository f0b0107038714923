// The synced-local index (synced_local_index.tsv): for every cloud file the sync root held at the
// end of the last sync pass, its file_uid, cloud path and the SHA-256 both sides agreed on.
//
// An index belongs to one account and one sync root: it begins with a tab-free owner line
// (readers of the plain format skip it) naming the account_uid and the root id of the root's
// marker. Another owner's index reads as absent, so the sync engine never takes its entries for
// deletions; an index without the line is taken by the account signed in now. Each account keeps
// its own file. The index is read streamed, at any size.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hub::drive {

inline constexpr std::size_t kFileUidBytes = 79;
inline constexpr std::size_t kRelPathBytes = 767;

struct IndexEntry {
    std::string file_uid;
    std::string rel_path;
    std::string sha256;  // empty: no agreed hash
    bool operator==(const IndexEntry&) const = default;
};

struct IndexOwner {
    std::string account_uid;
    std::string root_id;
    bool operator==(const IndexOwner&) const = default;
};

// "#owner account_uid=<percent-encoded> root_id=<id>\r\n"
[[nodiscard]] std::string owner_line(const IndexOwner& owner);
[[nodiscard]] std::optional<IndexOwner> parse_owner_line(std::string_view line);

// Reads the file in pieces of any size.
class IndexReader {
public:
    void feed(std::string_view bytes);
    // The owner (when the first line names one) and the entries; a last line without its line
    // end counts.
    struct Result {
        std::optional<IndexOwner> owner;
        std::vector<IndexEntry> entries;
    };
    [[nodiscard]] Result finish();

private:
    void line(std::string_view text);
    std::string pending_;
    bool first_line_ = true;
    Result result_;
};

[[nodiscard]] IndexReader::Result parse_index(std::string_view text);
// One entry's line "%s\t%s\t%s\r\n"; empty for an entry that may not be written whole.
[[nodiscard]] std::string format_index_entry(const IndexEntry& entry);
[[nodiscard]] std::string format_index(const IndexOwner& owner, const std::vector<IndexEntry>& entries);

enum class IndexOwnership {
    Ours,     // this account and this root
    Unowned,  // written before indexes had owners: the account signed in now takes it
    Foreign,  // another account's, or this account's for a root that is gone: as if absent
};
[[nodiscard]] IndexOwnership index_ownership(const std::optional<IndexOwner>& owner, std::string_view account_uid,
                                             std::string_view root_id);

// The index file of an account: the primary account (or an unknown one) keeps
// "synced_local_index.tsv", every other "synced_local_index.<percent-encoded uid>.tsv".
[[nodiscard]] std::string index_file_name(std::string_view account_uid, std::string_view primary_account_uid);
// The same rule for other per-account files: "<stem>.tsv" or "<stem>.<percent-encoded uid>.tsv".
[[nodiscard]] std::string account_file_name(std::string_view stem, std::string_view account_uid,
                                            std::string_view primary_account_uid);

}  // namespace hub::drive
