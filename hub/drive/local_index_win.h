// Loading and saving the synced-local index of the signed-in account. Only the sync thread uses
// it, one pass at a time, so it needs no lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hub/drive/local_index.h"

namespace hub::drive {

// The account's index file in the data folder (the primary account keeps
// synced_local_index.tsv); empty when the index file is disabled.
[[nodiscard]] std::wstring local_index_file_for(std::string_view account_uid);

struct LoadedIndex {
    bool present = false;  // a file was read and is this owner's (or unowned)
    IndexOwnership ownership = IndexOwnership::Unowned;
    std::vector<IndexEntry> entries;
};

// Both take core::index_lock() while they touch the file.
// Reads the index streamed, at any size. Another owner's index reads as absent and one activity
// line says so; an index without owner line is taken by this owner (its next save names it).
[[nodiscard]] LoadedIndex load_local_index(const std::wstring& path, const IndexOwner& owner);

// Writes owner line and entries to "<path>.tmp" and puts it in place whole; false leaves the
// old index as it was.
bool save_local_index(const std::wstring& path, const IndexOwner& owner, const std::vector<IndexEntry>& entries);

}  // namespace hub::drive
