/*
 * Loads and saves an account's synced-local index on disk, both under core::index_lock(). Loading
 * streams the file in 64 KiB pieces through IndexReader and keeps the entries unless
 * index_ownership says Foreign. Saving batches the owner line and entries into a temporary file,
 * then has replace_file put it in place.
 */
#include "hub/drive/local_index_win.h"

#include <windows.h>

#include <memory>

#include "hub/core/activity_notes.h"
#include "hub/core/file_replace_win.h"
#include "hub/core/handles_win.h"
#include "hub/core/locks_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"

namespace hub::drive {

namespace {

constexpr DWORD kReadPiece = 65'536;

}  // namespace

// The account's file sits beside the configured index file: in its folder up to the last
// backslash, or with no folder when the path has none.
std::wstring local_index_file_for(std::string_view account_uid) {
    const std::wstring& usual = hub::core::app_context().local_index_file;
    if (usual.empty()) return {};
    const std::size_t slash = usual.find_last_of(L'\\');
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : usual.substr(0, slash + 1);
    const std::string primary = hub::core::settings_copy().primary_account_uid;
    return folder + hub::core::utf8_to_wide(index_file_name(account_uid, primary));
}

LoadedIndex load_local_index(const std::wstring& path, const IndexOwner& owner) {
    LoadedIndex out;
    if (path.empty()) return out;
    hub::core::Lock lock(hub::core::index_lock());  // the index and the hash cache change together
    hub::core::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return out;
    IndexReader reader;
    std::unique_ptr<char[]> piece(new (std::nothrow) char[kReadPiece]);
    if (!piece) return out;
    for (;;) {
        DWORD got = 0;
        // A failed read returns with present false and no entries, as a missing file or a failed
        // allocation does above, so a read that breaks off is never taken for a shorter index.
        if (!ReadFile(file.get(), piece.get(), kReadPiece, &got, nullptr)) return out;
        if (got == 0) break;
        reader.feed({piece.get(), got});
    }
    IndexReader::Result read = reader.finish();
    out.ownership = index_ownership(read.owner, owner.account_uid, owner.root_id);
    // A foreign index reports its ownership but stays not present, with no entries.
    if (out.ownership == IndexOwnership::Foreign) {
        hub::core::note_activity("The sync index " + hub::core::wide_to_utf8(path) +
                                 " belongs to another account or folder; it is left alone.");
        return out;
    }
    out.present = true;
    out.entries = std::move(read.entries);
    return out;
}

bool save_local_index(const std::wstring& path, const IndexOwner& owner, const std::vector<IndexEntry>& entries) {
    if (path.empty()) return false;
    hub::core::Lock lock(hub::core::index_lock());
    const std::wstring temp = path + L".tmp";
    {
        hub::core::UniqueFile file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return false;
        std::string pending = owner_line(owner);
        // Writes all of pending, looping over partial writes. A call that writes zero bytes counts
        // as a failure rather than looping forever.
        auto flush = [&]() {
            std::string_view rest = pending;
            while (!rest.empty()) {
                DWORD wrote = 0;
                if (!WriteFile(file.get(), rest.data(), static_cast<DWORD>(rest.size()), &wrote, nullptr) || wrote == 0) {
                    return false;
                }
                rest.remove_prefix(wrote);
            }
            pending.clear();
            return true;
        };
        bool ok = true;
        for (const IndexEntry& entry : entries) {
            pending += format_index_entry(entry);
            // Entries collect in memory and go out once at least 64 KiB is waiting; a refused
            // entry adds nothing.
            if (pending.size() >= kReadPiece && !(ok = flush())) break;
        }
        // The data reaches the disk before the temp file replaces the index. On failure the handle
        // is closed first, because the file was opened without delete sharing and could not be
        // deleted while open.
        ok = ok && flush() && FlushFileBuffers(file.get());
        if (!ok) {
            file.reset();
            DeleteFileW(temp.c_str());
            return false;
        }
    }
    return hub::core::replace_file(temp, path);
}

}  // namespace hub::drive
