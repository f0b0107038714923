// Stub files and the on-demand rules around them.
//
// A cloud file not kept on this PC is a stub in the sync root: a small JSON text named after the
// file with ".tovixcloud" appended. A stub is untrusted input (the person, another program or a
// damaged disk may have written it): a stub that is not one whole JSON object, or whose
// file_uid or rel_path would not fit whole, names nothing. The cloud path a stub or the service
// names still passes the checked mapping before anything is written for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/core/json.h"
#include "hub/drive/local_index.h"
#include "hub/drive/local_path.h"

namespace hub::drive {

inline constexpr std::u16string_view kStubSuffix = u".tovixcloud";
inline constexpr std::u16string_view kOldStubSuffix = u".cloud";
inline constexpr std::size_t kStubFileBytes = std::size_t{8} << 20;  // read at most
inline constexpr std::size_t kStubTextBytes = 3071;
inline constexpr std::size_t kFolderPinFiles = 2000;

struct StubFields {
    std::string file_uid;
    std::string rel_path;
    std::string name;
    std::int64_t size = 0;
    std::string sha256;
};

// The stub's text (CR LF lines, two-space indent). Nothing when file_uid or rel_path would not
// fit whole (a cut one names another file); a long name is cut, readers never use it.
[[nodiscard]] std::optional<std::string> stub_text(const StubFields& fields);

struct StubContent {
    std::string file_uid;  // empty: none
    std::string rel_path;  // empty: none
};
// What a stub names; nothing for a stub that is corrupt (not one whole object, above 8 MiB).
// A byte-order mark in front is skipped; file_uid above 79 bytes or rel_path above 767 bytes
// count as missing.
[[nodiscard]] std::optional<StubContent> read_stub(std::string_view text);

// Where a path lies in the cloud drive.
struct CloudLocation {
    std::string cloud_path;  // "/" for the root itself
    bool stub = false;       // the path named the stub file
};
// The cloud path of an absolute local path under root, or under the drive (drive_name "I:") when
// the drive maps to the root. Trailing separators go; a ".tovixcloud" suffix (on a path above 11
// characters) goes and sets the stub flag. Nothing outside the drive, for a name no UTF-8 text
// can carry, or past 759 bytes (never cut).
[[nodiscard]] std::optional<CloudLocation> cloud_location_of(std::u16string_view path, std::u16string_view root,
                                                             std::u16string_view drive_name, bool drive_maps);

struct ResolvedItem {
    std::string file_uid;
    std::string sha256;  // may be empty
    std::int64_t size = 0;
};
// A resolve_item answer: "ok" true, then "item", else "file", else the answer itself; its hash is
// "sha256" before "sha256_plain". Nothing without a file_uid (or one above 79 bytes).
[[nodiscard]] std::optional<ResolvedItem> resolved_from_answer(const hub::core::JsonNode* answer);
// A manifest answer: the first item whose "path" (else "rel_path") equals the cloud path
// (ASCII letters ignoring case); only its "sha256".
[[nodiscard]] std::optional<ResolvedItem> resolved_from_manifest(const hub::core::JsonNode* answer,
                                                                 std::string_view cloud_path);

// The files of a folder listing that a folder pin fetches: items with a file_uid and a path
// inside the folder whose local path maps safely, in order, at most 2,000.
struct PinItem {
    std::string file_uid;
    std::string cloud_path;
    std::u16string local_path;
    bool operator==(const PinItem&) const = default;
};
[[nodiscard]] std::vector<PinItem> folder_pin_plan(const hub::core::JsonNode* listing, std::string_view folder,
                                                   const CloudPathMapper& mapper);

// Whether cloud path `path` is `folder` or lies below it (ASCII letters ignoring case).
[[nodiscard]] bool cloud_path_within(std::string_view path, std::string_view folder);
// "/Docs/a.txt" -> "/Docs"; "/a.txt" -> "/".
[[nodiscard]] std::string cloud_parent(std::string_view cloud_path);

// The hub's own record of what is pinned on this PC (pinned_local.tsv): an owner line as the
// synced-local index has, then one cloud path per line. A folder's path pins what lies below it.
class PinRecord {
public:
    void load(std::string_view text);
    [[nodiscard]] std::string text(const IndexOwner& owner) const;
    [[nodiscard]] const std::optional<IndexOwner>& owner() const { return owner_; }
    [[nodiscard]] bool pinned(std::string_view cloud_path) const;
    bool add(std::string_view cloud_path);
    // Unpins the path and any folder above it that pinned it; whether anything changed.
    bool remove(std::string_view cloud_path);
    [[nodiscard]] const std::vector<std::string>& paths() const { return paths_; }

private:
    std::optional<IndexOwner> owner_;
    std::vector<std::string> paths_;
};

}  // namespace hub::drive
