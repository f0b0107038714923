/*
 * Carries the root choice onto the disk. bind_sync_root reads the settings, builds the candidate
 * folders, reads each folder's hidden marker, lets choose_root pick one, and, when asked to claim,
 * creates the folder and writes or extends its marker. local_path_of turns a cloud path into
 * UTF-16 and maps it under a root through local_path_under.
 */
#include "hub/drive/sync_root_win.h"

#include <windows.h>
#include <bcrypt.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>

#include "hub/core/settings_store_win.h"
#include "hub/core/text.h"
#include "hub/core/text_win.h"
#include "hub/drive/local_path.h"
#include "hub/drive/sync_root.h"

namespace hub::drive {

namespace {

using hub::core::utf8_to_wide;
using hub::core::wide_to_utf8;

std::wstring marker_path(const std::wstring& root) { return root + L"\\" + utf8_to_wide(kRootMarkerName); }

std::optional<RootMarker> read_marker(const std::wstring& root) {
    const std::optional<std::string> text = hub::core::read_whole_file(marker_path(root));
    return text ? parse_root_marker(*text) : std::nullopt;
}

std::string new_root_id() {
    // Sixteen random bytes become a 32-character lowercase hex id. If the system generator fails,
    // the first eight bytes hold the tick count mixed with the process id, and the rest stay zero.
    unsigned char bytes[16] = {};
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof(bytes), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        // Still unique enough on one PC: the time and the process.
        const ULONGLONG now = GetTickCount64() ^ (static_cast<ULONGLONG>(GetCurrentProcessId()) << 32);
        std::memcpy(bytes, &now, sizeof(now));
    }
    std::string id;
    for (const unsigned char b : bytes) id += hub::core::format_text("%02x", b);
    return id;
}

bool write_marker(const std::wstring& root, const RootMarker& marker) {
    const std::wstring path = marker_path(root);
    // Attributes are reset first so that CREATE_ALWAYS can replace an existing marker left
    // read-only or system. The new file is written hidden, with no sharing.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    const std::string text = root_marker_text(marker);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    CloseHandle(file);
    return ok;
}

}  // namespace

BoundRoot bind_sync_root(bool claim) {
    const hub::core::Settings settings = hub::core::settings_copy();
    const std::string uid = hub::core::cap_field(settings.account_uid, hub::core::field::kAccountUid);
    const std::string email = hub::core::cap_field(settings.customer_email, hub::core::field::kEmail);
    const std::vector<std::string> candidates = root_candidates(wide_to_utf8(hub::core::profile_folder()), settings);
    std::vector<std::optional<RootMarker>> markers;
    for (const std::string& path : candidates) markers.push_back(read_marker(utf8_to_wide(path)));
    const RootChoice choice = choose_root(candidates, markers, uid, email);
    BoundRoot bound;
    if (choice.path.empty()) {
        bound.wait_reason = std::string(choice.wait_reason);
        return bound;
    }
    bound.path = utf8_to_wide(choice.path);
    // choice.path is always copied from candidates, so find locates it and index stays within
    // markers.
    const auto index = static_cast<std::size_t>(std::find(candidates.begin(), candidates.end(), choice.path) -
                                                candidates.begin());
    std::optional<RootMarker> marker = markers[index];
    // Without claim nothing is created or written, and a folder without a marker yields an empty
    // root_id.
    if (!claim) {
        if (marker) bound.root_id = marker->root_id;
        return bound;
    }
    // choice.claim is true only for a Free folder, which here means read_marker found no marker. A
    // root whose folder or marker is gone therefore gets a fresh id.
    if (!marker || choice.claim) {
        // Nobody's folder yet, or a root that vanished: it starts afresh under a new id.
        hub::core::create_folder_with_parents(bound.path);
        marker = RootMarker{uid, email, new_root_id()};
        write_marker(bound.path, *marker);
    } else if (marker->account_uid.empty() && !uid.empty()) {
        marker->account_uid = uid;  // known by email until now
        write_marker(bound.path, *marker);
    }
    bound.root_id = marker->root_id;
    return bound;
}

std::optional<std::wstring> local_path_of(const std::wstring& root, std::string_view cloud_path) {
    std::optional<std::u16string> wide = utf8_to_utf16(cloud_path);
    if (!wide) {
        // Not UTF-8: read in the ANSI code page, as older names came in.
        const std::wstring ansi = utf8_to_wide(cloud_path);
        // Each wchar_t is copied as one UTF-16 unit, which holds on Windows, where wchar_t is 16
        // bits.
        wide = std::u16string(ansi.begin(), ansi.end());
    }
    const std::u16string root16(root.begin(), root.end());
    const std::optional<std::u16string> local = local_path_under(root16, *wide);
    if (!local) return std::nullopt;
    return std::wstring(local->begin(), local->end());
}

}  // namespace hub::drive
