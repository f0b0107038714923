/*
 * Carries out the on-demand file actions on Windows: pinning a cloud path offline, freeing a local
 * file down to its stub, opening a stub by downloading its file, and copying a share link. Each
 * action first checks for a sync token. It then maps the given path through locate_in_drive to a
 * cloud path and a local path under the bound sync root, and talks to the service with api_call.
 * Files come down through download_to_file, and pins go through PinRecordFile, whose mutex
 * serialises the record's read, change and write across processes. Actions that change local or
 * vault state end with tell_running_hub_to_sync so the running hub picks the change up.
 */
#include "hub/drive/on_demand_win.h"

#include <windows.h>

#include <cstring>
#include <memory>

#include "hub/core/file_hash_win.h"
#include "hub/core/file_replace_win.h"
#include "hub/core/handles_win.h"
#include "hub/core/json.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text.h"
#include "hub/core/text_win.h"
#include "hub/drive/hash_cache.h"
#include "hub/drive/hash_cache_win.h"
#include "hub/drive/local_drive.h"
#include "hub/drive/local_drive_win.h"
#include "hub/drive/sync_root_win.h"
#include "hub/drive/upload_win.h"
#include "hub/service/percent_encode.h"
#include "hub/service/transport_win.h"

#ifndef FILE_ATTRIBUTE_PINNED
// Defined here only when the included headers do not define it, so mark_pinned always has both
// bits.
#define FILE_ATTRIBUTE_PINNED 0x00080000
#endif
#ifndef FILE_ATTRIBUTE_UNPINNED
#define FILE_ATTRIBUTE_UNPINNED 0x00100000
#endif

namespace hub::drive {

namespace {

using hub::core::json_escape;
using hub::core::utf8_to_wide;
using hub::core::wide_to_utf8;

// Titles for the success notices; the other notices pass an empty title, which the notice hook
// treats as its default.
constexpr wchar_t kPinTitle[] = L"Tovix Hub \u2014 Offline Pin";
constexpr wchar_t kFreedTitle[] = L"Tovix Hub \u2014 Space Freed";
constexpr wchar_t kShareTitle[] = L"Tovix Hub \u2014 Share Link Copied";
// The session-local namespace lets every hub process of this logon session share one mutex around
// the pin record file.
constexpr wchar_t kPinRecordMutex[] = L"Local\\TovixHubPinnedLocalRecord";
// Longest share link, in UTF-16 units, that share_path will copy; a longer one is refused rather
// than cut.
constexpr std::size_t kShareUrlUnits = 511;

// Wide copies of both stub suffixes; the old suffix is still looked for, so delete_beside removes
// a stub of either form.
const std::wstring kStubExt(kStubSuffix.begin(), kStubSuffix.end());
const std::wstring kOldStubExt(kOldStubSuffix.begin(), kOldStubSuffix.end());

// Every notice passes through here; with no notice hook, as in silent free_up_space, the message
// is dropped.
void tell(const OnDemandHooks& hooks, std::wstring_view title, std::wstring_view text, bool warning) {
    if (hooks.notice) hooks.notice(title, text, warning);
}
void info(const OnDemandHooks& hooks, std::wstring_view text) { tell(hooks, {}, text, false); }
void warn(const OnDemandHooks& hooks, std::wstring_view text) { tell(hooks, {}, text, true); }

// Signed in means a non-empty sync token; each public action checks this before any service call.
bool signed_in() { return !hub::core::current_sync_token().empty(); }

// Both tests treat a missing path (INVALID_FILE_ATTRIBUTES) as neither a file nor a folder.
bool is_file(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}
bool is_folder(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Takes the text after the last backslash or slash; a path with neither is returned whole, and one
// ending in a separator gives an empty name.
std::wstring file_name_of(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Reads the whole file only when its size is at most limit; a larger, unreadable or short-read
// file gives nullopt, and an empty file gives an empty string without calling ReadFile. The share
// flags let it read while others write or delete.
std::optional<std::string> read_small_file(const std::wstring& path, std::size_t limit) {
    hub::core::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > limit) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (!text.empty() && (!ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &got, nullptr) || got != text.size())) {
        return std::nullopt;
    }
    return text;
}

// Bounded by kStubFileBytes, so an oversized file at a stub path is rejected before it is parsed.
std::optional<StubContent> read_stub_file(const std::wstring& stub_path) {
    const std::optional<std::string> text = read_small_file(stub_path, kStubFileBytes);
    if (!text) return std::nullopt;
    return read_stub(*text);
}

// Removes the stub in either suffix beside a local file; the attributes are reset first so a
// read-only stub can still be deleted. Failures are ignored.
void delete_beside(const std::wstring& local_path) {
    for (const std::wstring& ext : {kStubExt, kOldStubExt}) {
        const std::wstring p = local_path + ext;
        if (GetFileAttributesW(p.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(p.c_str());
    }
}

// Marks a local file pinned. Some file systems drop these bits; the pin record is the truth.
void mark_pinned(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return;
    // Clears the unpinned bit and sets the pinned one, keeping every other attribute; a folder or
    // a missing path is left alone.
    SetFileAttributesW(path.c_str(), (a & ~static_cast<DWORD>(FILE_ATTRIBUTE_UNPINNED)) | FILE_ATTRIBUTE_PINNED);
}

// Sends pin_state and pin with the same 0 or 1; an empty file_uid goes out as an empty string.
void toggle_pin(std::string_view cloud_path, std::string_view file_uid, bool pin) {
    const char* state = pin ? "1" : "0";
    const std::string body = "{\"rel_path\":\"" + json_escape(cloud_path) + "\",\"file_uid\":\"" + json_escape(file_uid) +
                             "\",\"pin_state\":" + state + ",\"pin\":" + state + "}";
    std::int32_t status = 0;
    (void)hub::service::api_call("action=toggle_pin", body, &status);  // the answer is not examined
}

// The uid is percent-encoded so any character in it stays inside one query value.
std::string download_query(std::string_view file_uid) {
    return "action=download&file_uid=" + hub::service::percent_encode(file_uid);
}

// Downloads the vault's file into target, hashing it as it streams; a file that appears at the
// target meanwhile wins. The fingerprint goes to the hash cache.
bool download_file(std::string_view file_uid, const std::wstring& target) {
    // Each streamed piece is fed to the hash as it arrives, so the fingerprint covers the bytes
    // written without reading the file back.
    hub::core::OverlappedSha256 hash;
    hub::service::DownloadOptions options;
    options.use_token = true;
    options.keep_existing = true;
    options.on_piece = [&](std::string_view piece) { hash.add_copy(piece); };
    if (!hub::service::download_to_file(download_query(file_uid), target, options)) return false;
    // The hash is recorded only on success; a failed download leaves the hash cache untouched.
    record_file_hash(target, hash.finish());
    return true;
}

// The pin record of the signed-in account and its root, read, changed and written whole under a
// mutex shared with every hub process.
class PinRecordFile {
public:
    // The mutex is taken before the read, so another process cannot write between this read and
    // save; the wait is bounded at 5000 ms.
    PinRecordFile() : mutex_(CreateMutexW(nullptr, FALSE, kPinRecordMutex)) {
        if (mutex_) WaitForSingleObject(mutex_.get(), 5000);
        const hub::core::Settings s = hub::core::settings_copy();
        owner_.account_uid = s.account_uid;
        // The owner is the account plus the bound root's id; it is checked against the record's
        // stored owner and written back by save.
        owner_.root_id = bind_sync_root(false).root_id;
        const std::wstring& index = hub::core::app_context().local_index_file;
        if (!index.empty()) {
            const std::size_t slash = index.find_last_of(L'\\');
            // The record sits in the local index file's folder under a name built from the account
            // uids; with no index path, path_ stays empty, the record stays empty and save does
            // nothing.
            path_ = index.substr(0, slash + 1) + utf8_to_wide(account_file_name("pinned_local", s.account_uid, s.primary_account_uid));
        }
        if (path_.empty()) return;
        // A record larger than 16 MiB (16 << 20 bytes) or unreadable is treated as empty.
        if (const std::optional<std::string> text = read_small_file(path_, std::size_t{16} << 20)) {
            record_.load(*text);
            // Another account's or another root's record counts as none.
            if (index_ownership(record_.owner(), owner_.account_uid, owner_.root_id) == IndexOwnership::Foreign) record_ = {};
        }
    }
    ~PinRecordFile() {
        if (mutex_) ReleaseMutex(mutex_.get());
    }
    PinRecord& record() { return record_; }
    // Writes the whole record to path_ plus .tmp, flushes it, then replaces the real file. The
    // real file changes only after the full text is written, and a failed write deletes the temp
    // file and keeps the old record.
    void save() {
        if (path_.empty()) return;
        const std::wstring temp = path_ + L".tmp";
        const std::string text = record_.text(owner_);
        {
            hub::core::UniqueFile file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file) return;
            DWORD wrote = 0;
            if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) || wrote != text.size() ||
                !FlushFileBuffers(file.get())) {
                // The handle is closed first: the temp file was opened without sharing and cannot
                // be deleted while open.
                file.reset();
                DeleteFileW(temp.c_str());
                return;
            }
        }
        hub::core::replace_file(temp, path_);
    }

private:
    hub::core::UniqueKernel mutex_;
    IndexOwner owner_;
    std::wstring path_;
    PinRecord record_;
};

// One lock spans the read, the change and the save, so pins made at once from several processes do
// not overwrite each other; save runs only when add or remove reports a change.
void record_pin(std::string_view cloud_path, bool pinned) {
    PinRecordFile file;
    const bool changed = pinned ? file.record().add(cloud_path) : file.record().remove(cloud_path);
    if (changed) file.save();
}

// The status is dropped; callers see only whether a parsed answer came back.
std::optional<hub::core::JsonDocument> post_json(std::string_view query, const std::string& body) {
    std::int32_t status = 0;
    return hub::service::api_call(query, body, &status);
}

// Frees the file: it must still be exactly what was hashed, and nobody may hold it meanwhile.
enum class Freed { Done, Changed, NoStub, NotDeleted };
Freed replace_by_stub(const DriveLocation& where, const hub::core::FileHash& hashed, const ResolvedItem& item) {
    // Share mode 0 makes the open fail while any other handle is open and keeps others out until
    // this handle closes; DELETE access lets the same handle delete it.
    hub::core::UniqueFile file(CreateFileW(where.local_path.c_str(), GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES, 0,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return Freed::Changed;  // held by someone (an editor), or gone
    LARGE_INTEGER size{};
    FILETIME written{};
    if (!GetFileSizeEx(file.get(), &size) || !GetFileTime(file.get(), nullptr, nullptr, &written)) return Freed::Changed;
    // The FILETIME halves are joined into one 64-bit tick count; for example high 1 and low 2 give
    // 4294967298. Size and write time must both equal the hashed values.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    if (static_cast<std::uint64_t>(size.QuadPart) != hashed.size || ticks != hashed.written) return Freed::Changed;
    // A name that does not convert exactly to UTF-8 is stored empty in the stub.
    const std::optional<std::string> name = hub::core::wide_to_utf8_exact(file_name_of(where.local_path));
    StubFields fields{item.file_uid, where.cloud_path, name.value_or(std::string()), static_cast<std::int64_t>(hashed.size),
                      hashed.sha256};
    // The stub is written before the file is marked for deletion, so a failure here leaves the
    // full file in place.
    if (!write_stub(where.local_path, fields)) return Freed::NoStub;
    FILE_BASIC_INFO basic{};
    // Attributes are reset to normal so a read-only file can still be marked for deletion; this
    // call's result is not checked.
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof(basic));
    // The deletion takes effect when the handle closes at return, and the exclusive open keeps
    // others out until then.
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof(disposition))) {
        return Freed::NotDeleted;  // the stub and the file both stay; the next pass settles it
    }
    return Freed::Done;
}

// The platform's cloud-files library, when some provider made the file a placeholder.
bool dehydrate_placeholder(const std::wstring& path) {
    // The library is loaded at run time and each function looked up by name, so a system without
    // it returns false and free_up_space falls back to replace_by_stub.
    HMODULE library = LoadLibraryW(L"cldapi.dll");
    if (!library) return false;
    using Open = HRESULT(WINAPI*)(LPCWSTR, DWORD, HANDLE*);
    using Dehydrate = HRESULT(WINAPI*)(HANDLE, LARGE_INTEGER, LARGE_INTEGER, DWORD, void*);
    using Close = void(WINAPI*)(HANDLE);
    auto open = reinterpret_cast<Open>(GetProcAddress(library, "CfOpenFileWithOplock"));
    auto dehydrate = reinterpret_cast<Dehydrate>(GetProcAddress(library, "CfDehydratePlaceholder"));
    auto close = reinterpret_cast<Close>(GetProcAddress(library, "CfCloseHandle"));
    bool done = false;
    if (open && dehydrate && close) {
        HANDLE handle = nullptr;
        constexpr DWORD kWriteAccess = 0x2;  // CF_OPEN_FILE_FLAG_WRITE_ACCESS
        if (SUCCEEDED(open(path.c_str(), kWriteAccess, &handle)) && handle) {
            LARGE_INTEGER start{}, all{};
            // Offset 0 with length -1 asks for the whole file, from the start to its end.
            all.QuadPart = -1;
            done = SUCCEEDED(dehydrate(handle, start, all, 0, nullptr));
            close(handle);
        }
    }
    // The library is freed whether or not the functions were found.
    FreeLibrary(library);
    return done;
}

// Uploads one file as a batch of one (position and count both 1). uploaded reports the upload's
// own success, but an item comes back only when a file uid was returned too, and it carries
// known_hash as its hash.
std::optional<ResolvedItem> upload_and_resolve(const std::wstring& local, const std::string& parent,
                                               const std::string& name, const std::string& known_hash,
                                               bool* uploaded) {
    UploadRequest request;
    request.local_path = local;
    request.parent_path = parent;
    request.rel_path = name;
    request.known_hash = known_hash;
    request.position = request.count = 1;
    const UploadResult result = upload_one_file(request);
    if (uploaded) *uploaded = result.ok;
    if (result.ok && !result.file_uid.empty()) return ResolvedItem{result.file_uid, known_hash, 0};
    return std::nullopt;
}

}  // namespace

// Refuses when the stub text cannot be built or the stub path exceeds 259 units, the classic path
// limit less its terminator. Parent folders are created first, and an existing read-only stub is
// made normal so CREATE_ALWAYS can overwrite it.
bool write_stub(const std::wstring& local_path, const StubFields& fields) {
    const std::optional<std::string> text = stub_text(fields);
    const std::wstring stub = local_path + kStubExt;
    if (!text || stub.size() > 259) return false;
    const std::size_t slash = stub.find_last_of(L'\\');
    // A backslash at index 0 leaves no parent folder to create.
    if (slash != std::wstring::npos && slash > 0) hub::core::create_folder_with_parents(stub.substr(0, slash));
    SetFileAttributesW(stub.c_str(), FILE_ATTRIBUTE_NORMAL);
    hub::core::UniqueFile file(CreateFileW(stub.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD wrote = 0;
    return WriteFile(file.get(), text->data(), static_cast<DWORD>(text->size()), &wrote, nullptr) && wrote == text->size() &&
           FlushFileBuffers(file.get());
}

std::optional<DriveLocation> locate_in_drive(const std::wstring& path) {
    if (path.empty()) return std::nullopt;
    // The full path is resolved into a 1024-unit buffer but used only when it is under 260 units;
    // otherwise the given path is used as it is.
    std::wstring full(1024, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    full = n > 0 && n < 260 ? full.substr(0, n) : path;
    const BoundRoot root = bind_sync_root(false);
    if (root.path.empty()) return std::nullopt;
    const char letter = current_drive_letter();
    const std::u16string drive = {static_cast<char16_t>(letter), u':'};
    // The drive letter is compared case-insensitively by setting bit 0x20: 'I' (0x49) | 0x20 is
    // 'i' (0x69). maps is true only when that letter also maps to the bound root.
    const bool through_drive = full.size() >= 2 && (full[0] | 0x20) == (letter | 0x20) && full[1] == L':';
    const bool maps = through_drive && drive_maps_to(letter, root.path);
    // The wide strings are copied unit for unit into u16string, as wchar_t units on Windows are
    // UTF-16 units.
    const std::optional<CloudLocation> where =
        cloud_location_of(std::u16string(full.begin(), full.end()), std::u16string(root.path.begin(), root.path.end()), drive, maps);
    if (!where) return std::nullopt;
    // The cloud path passes the same checks as one from the service before anything is written.
    const std::optional<std::wstring> local = local_path_of(root.path, where->cloud_path);
    if (!local) return std::nullopt;
    return DriveLocation{where->cloud_path, *local, where->stub};
}

VaultLookup lookup_item(std::string_view cloud_path, bool trust_not_found) {
    // An empty path is Missing without asking the service.
    if (cloud_path.empty()) return {Lookup::Missing, {}};
    const std::string body = "{\"action\":\"resolve_item\",\"rel_path\":\"" + json_escape(cloud_path) + "\"}";
    std::int32_t resolve_status = 0;
    if (const auto answer = hub::service::api_call("action=resolve_item", body, &resolve_status)) {
        if (auto item = resolved_from_answer(&answer->root())) return {Lookup::Found, *item};
        // The service's own "no such file" needs no second look.
        if (trust_not_found && resolve_status == 404 && answer->root().is_object()) return {Lookup::Missing, {}};
    }
    // Any other outcome falls back to the manifest, listing the path as a prefix: a failed
    // resolve_item, an item that does not resolve, or a 404 when not trusted.
    std::int32_t status = 0;
    const auto listing = hub::service::api_call(
        "action=manifest&prefix=" + hub::service::percent_encode(cloud_path) + "&limit=100", std::nullopt, &status);
    // A failed or refused listing returns the default VaultLookup rather than Missing.
    if (!listing || !hub::service::answer_ok(&listing->root())) return {};
    if (auto item = resolved_from_manifest(&listing->root(), cloud_path)) return {Lookup::Found, *item};
    // Not among the first 100 of the prefix is not proof that it is missing.
    if (hub::core::json_get_bool(&listing->root(), "has_more", 0) == 1) return {};
    return {Lookup::Missing, {}};
}

std::optional<ResolvedItem> resolve_item(std::string_view cloud_path) {
    VaultLookup found = lookup_item(cloud_path, false);
    // Only Found yields an item; every other result gives nullopt, and the 404 shortcut is never
    // used here.
    return found.result == Lookup::Found ? std::optional<ResolvedItem>(std::move(found.item)) : std::nullopt;
}

// Copies the record out under the lock, so many look-ups need just one file read.
PinRecord pinned_local_record() {
    PinRecordFile file;
    return file.record();
}

// Each call takes the mutex and reads the file again; pinned_local_record suits many look-ups.
bool is_pinned_locally(std::string_view cloud_path) {
    PinRecordFile file;
    return file.record().pinned(cloud_path);
}

void tell_running_hub_to_sync() {
    // Looks for the hub's window by its current class, then the first older one. The message is
    // posted, not sent, so this never waits, and without a window nothing happens.
    HWND hub = FindWindowW(hub::core::kMainWindowClass, nullptr);
    if (!hub) hub = FindWindowW(hub::core::kOlderWindowClasses[0], nullptr);
    if (hub) PostMessageW(hub, WM_APP + 27, 0, 0);
}

int pin_path(const std::wstring& path, const OnDemandHooks& hooks) {
    if (!signed_in()) {
        info(hooks, L"Please sign in to Tovix Cloud first.");
        return 1;
    }
    const std::optional<DriveLocation> where = locate_in_drive(path);
    if (!where) {
        info(hooks, L"Move this file into your Tovix Cloud drive (I:) first to pin it offline.");
        return 1;
    }
    // A folder pins each file the manifest lists under it, asking for up to 2000 entries in one
    // request, with local paths mapped under the bound root.
    if (is_folder(where->local_path)) {
        std::int32_t status = 0;
        const auto listing = hub::service::api_call(
            "action=manifest&prefix=" + hub::service::percent_encode(where->cloud_path) + "&limit=2000", std::nullopt, &status);
        const BoundRoot root = bind_sync_root(false);
        const CloudPathMapper mapper(std::u16string(root.path.begin(), root.path.end()));
        int pinned = 0;
        // A missing listing counts as failure, yet the folder is still recorded as pinned below.
        bool failed = !listing;
        for (const PinItem& item : listing ? folder_pin_plan(&listing->root(), where->cloud_path, mapper) : std::vector<PinItem>()) {
            const std::wstring local(item.local_path.begin(), item.local_path.end());
            // Each file is pinned in the vault before its download, whatever the download's
            // result.
            toggle_pin(item.cloud_path, item.file_uid, true);
            // A full local file is never downloaded over: it may hold edits not yet synced.
            if (!is_file(local) && !download_file(item.file_uid, local) && !is_file(local)) {
                failed = true;
                continue;
            }
            // Only files now present lose their stub and get the pinned bit, and only these are
            // counted.
            delete_beside(local);
            mark_pinned(local);
            ++pinned;
        }
        // The folder's cloud path is recorded once; is_pinned_locally treats the files under it as
        // pinned too.
        record_pin(where->cloud_path, true);
        tell_running_hub_to_sync();
        tell(hooks, kPinTitle, utf8_to_wide(hub::core::format_text("Pinned %d file(s) offline on this PC.", pinned)), false);
        return failed ? 1 : 0;
    }

    std::string file_uid;
    // A readable stub's uid is used as is; otherwise the vault is asked, and a path it cannot
    // resolve is still pinned with an empty uid.
    if (where->stub) {
        if (const auto stub = read_stub_file(where->local_path + kStubExt)) file_uid = stub->file_uid;
    }
    bool download_failed = false;
    if (!file_uid.empty()) {
        toggle_pin(where->cloud_path, file_uid, true);
    } else {
        const std::optional<ResolvedItem> item = resolve_item(where->cloud_path);
        if (item) file_uid = item->file_uid;
        toggle_pin(where->cloud_path, file_uid, true);
    }
    const bool had_file = is_file(where->local_path);
    if (!file_uid.empty() && !had_file) {
        // A download that failed but left a file at the target, one that appeared meanwhile, is
        // not counted as a failure.
        download_failed = !download_file(file_uid, where->local_path) && !is_file(where->local_path);
    }
    // Pinned on this PC even when the download failed: the next sync pass brings the file.
    record_pin(where->cloud_path, true);
    if (!is_file(where->local_path)) return 1;  // the stub stays: nothing to keep yet
    // The stub is removed only once the full file exists beside it.
    delete_beside(where->local_path);
    mark_pinned(where->local_path);
    tell_running_hub_to_sync();
    return download_failed ? 1 : 0;
}

// silent swaps in empty hooks, so no notice shows, and it also forbids the upload below.
int free_up_space(const std::wstring& path, bool silent, const OnDemandHooks& given) {
    const OnDemandHooks none;
    const OnDemandHooks& hooks = silent ? none : given;
    if (!signed_in()) {
        info(hooks, L"Please sign in to Tovix Cloud first.");
        return 1;
    }
    const std::optional<DriveLocation> where = locate_in_drive(path);
    if (!where) {
        info(hooks, L"Select a file inside your Tovix Cloud drive (I:) to free up local disk space.");
        return 1;
    }
    // A path naming the stub is already freed, so this returns 0 without changing anything.
    if (where->stub) {
        info(hooks, L"This file is already Cloud-only (0 KB used locally).");
        return 0;
    }
    // A missing file or a folder is refused without a notice.
    if (!is_file(where->local_path)) return 1;
    // Read afresh: a cached fingerprint cannot see an edit that kept size and time.
    const hub::core::FileHash hashed = hub::core::hash_file(where->local_path);
    if (!hashed.ok) return 1;
    std::optional<ResolvedItem> item = resolve_item(where->cloud_path);
    // The file may be freed only when the vault's hash matches the local one, ignoring ASCII case;
    // an empty vault hash counts as no match here.
    const bool same = item && !item->sha256.empty() && hub::core::equals_ascii_nocase(item->sha256, hashed.sha256);
    if (!same) {
        if (silent) return 1;  // the silent form never uploads
        bool uploaded = false;
        const std::optional<std::string> name = hub::core::wide_to_utf8_exact(file_name_of(where->local_path));
        // The upload reuses the hash just computed and places the file under its parent cloud
        // folder by its own name. A name that does not convert exactly skips the upload, and the
        // free fails.
        if (name) (void)upload_and_resolve(where->local_path, cloud_parent(where->cloud_path), *name, hashed.sha256, &uploaded);
        if (!uploaded) {
            warn(hooks, L"Cannot free up space offline: local changes could not be uploaded to Tovix Cloud yet. Your local "
                        L"file was kept safe.");
            return 1;
        }
        item = resolve_item(where->cloud_path);
        // After an upload an empty vault hash is accepted, but a missing item or a different
        // non-empty hash stops the free.
        if (!item || (!item->sha256.empty() && !hub::core::equals_ascii_nocase(item->sha256, hashed.sha256))) {
            warn(hooks, L"Cloud verification pending \u2014 kept local file untouched for safety.");
            return 1;
        }
    }
    // The vault is told the path is unpinned before the local file is touched, even if the freeing
    // fails below.
    toggle_pin(where->cloud_path, item->file_uid, false);
    // A cloud-files placeholder is dehydrated in place. Only when that fails does the stub replace
    // the file, and replace_by_stub checks size and write time against the hash once more.
    if (!dehydrate_placeholder(where->local_path)) {
        switch (replace_by_stub(*where, hashed, *item)) {
            case Freed::Done:
                break;
            case Freed::Changed:
                warn(hooks, L"Cloud verification pending \u2014 kept local file untouched for safety.");
                return 1;
            case Freed::NoStub:
            case Freed::NotDeleted:
                return 1;
        }
    }
    // The pin leaves the record only after the file was freed.
    record_pin(where->cloud_path, false);
    tell_running_hub_to_sync();
    tell(hooks, kFreedTitle,
         utf8_to_wide("Freed " + hub::core::format_size(static_cast<std::int64_t>(hashed.size)) + " \u2014 safe in Tovix Cloud"),
         false);
    return 0;
}

int open_stub(const std::wstring& given, const OnDemandHooks& hooks) {
    if (given.empty()) return 1;
    std::wstring path(1024, L'\0');
    // As in locate_in_drive, the full path is used only when it is under 260 units.
    const DWORD n = GetFullPathNameW(given.c_str(), static_cast<DWORD>(path.size()), path.data(), nullptr);
    path = n > 0 && n < 260 ? path.substr(0, n) : given;
    if (!signed_in()) {
        info(hooks, L"Please sign in to Tovix Cloud to open on-demand cloud files.");
        return 1;
    }
    // The file is parsed as a stub whether or not it has the suffix; an unparsable file gives no
    // stub.
    const std::optional<StubContent> stub = read_stub_file(path);
    // The suffix test compares the last kStubExt.size() units case-insensitively, and a suffixed
    // stub's target is its own path without that suffix.
    const bool has_suffix = path.size() > 11 && path.size() >= kStubExt.size() &&
                            equals_ascii_nocase16(std::u16string(path.end() - kStubExt.size(), path.end()), kStubSuffix);
    std::wstring target;
    if (has_suffix) {
        target = path.substr(0, path.size() - kStubExt.size());
    } else if (stub && !stub->rel_path.empty()) {
        // A file without the suffix is never written or deleted: only its cloud path counts.
        const BoundRoot root = bind_sync_root(false);
        // Without the suffix, the stub's cloud path is mapped under the bound root. A target equal
        // to the given path, compared case-insensitively, is cleared, so the command fails below.
        if (!root.path.empty()) target = local_path_of(root.path, stub->rel_path).value_or(std::wstring());
        if (hub::core::equals_ascii_nocase(wide_to_utf8(target), wide_to_utf8(path))) target.clear();
    }
    std::string file_uid = stub ? stub->file_uid : std::string();
    // A stub without a uid is resolved through its cloud path.
    if (file_uid.empty() && stub && !stub->rel_path.empty()) {
        if (const auto item = resolve_item(stub->rel_path)) file_uid = item->file_uid;
    }
    if (file_uid.empty() || target.empty()) {
        warn(hooks, L"Could not resolve cloud file metadata for this stub.");
        return 1;
    }
    // A full file at the target holds what the person has: it is opened, never downloaded over.
    if (!is_file(target) && !download_file(file_uid, target) && !is_file(target)) {
        warn(hooks, L"Could not stream file from Tovix Cloud. Check your internet connection.");
        return 1;
    }
    // Runs whether the target was just downloaded or already present.
    save_hash_cache();
    // Only a suffixed stub is deleted, and only after its target exists.
    if (has_suffix) {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
    }
    // The open hook's result is ignored; the call returns 0 either way.
    if (hooks.open) hooks.open(target);
    tell_running_hub_to_sync();
    return 0;
}

int share_path(const std::wstring& path, const OnDemandHooks& hooks) {
    if (path.empty()) return 1;
    if (!signed_in()) {
        info(hooks, L"Please sign in to Tovix Cloud first to create share links.");
        return 1;
    }
    const std::optional<DriveLocation> where = locate_in_drive(path);
    std::string cloud_path;
    std::string file_uid;
    // A path outside the drive must be a file; it is uploaded into /Shared Drops under its own
    // name before a link is made.
    const bool from_elsewhere = !where;
    if (from_elsewhere) {
        if (!is_file(path)) {
            info(hooks, L"Right-click an individual file to upload & copy a 7-day Share Link.");
            return 1;
        }
        const std::optional<std::string> name = hub::core::wide_to_utf8_exact(file_name_of(path));
        bool uploaded = false;
        std::optional<ResolvedItem> item;
        // A name over 259 bytes, or one that does not convert exactly, skips the upload, which
        // then counts as failed.
        if (name && name->size() <= 259) item = upload_and_resolve(path, "/Shared Drops", *name, {}, &uploaded);
        if (!uploaded) {
            warn(hooks, L"Could not upload file to /Shared Drops. Please check your connection or quota.");
            return 1;
        }
        cloud_path = "/Shared Drops/" + *name;
        // When the upload gave no uid, the new cloud path is resolved; file_uid may still stay
        // empty and is sent that way.
        if (!item) item = resolve_item(cloud_path);
        if (item) file_uid = item->file_uid;
    } else {
        cloud_path = where->cloud_path;
        if (where->stub) {
            if (const auto stub = read_stub_file(where->local_path + kStubExt)) file_uid = stub->file_uid;
            if (file_uid.empty()) {
                if (const auto item = resolve_item(cloud_path)) file_uid = item->file_uid;
            }
        } else if (is_folder(where->local_path)) {
            info(hooks, L"Right-click an individual file to copy an encrypted 7-day Share Link.");
            return 1;
        } else {
            // A local file the vault does not know is uploaded to its own cloud path first; only
            // whether an item results is checked, not the upload's status.
            std::optional<ResolvedItem> item = resolve_item(cloud_path);
            if (!item && is_file(where->local_path)) {
                const std::optional<std::string> name = hub::core::wide_to_utf8_exact(file_name_of(where->local_path));
                if (name) item = upload_and_resolve(where->local_path, cloud_parent(cloud_path), *name, {}, nullptr);
                if (!item) item = resolve_item(cloud_path);
            }
            if (item) file_uid = item->file_uid;
        }
    }
    const std::string body = "{\"rel_path\":\"" + json_escape(cloud_path) + "\",\"file_uid\":\"" + json_escape(file_uid) +
                             "\",\"days\":7}";
    const auto answer = post_json("action=create_share", body);
    if (!answer) {
        warn(hooks, L"Network error creating share link.");
        return 1;
    }
    const hub::core::JsonNode* root = &answer->root();
    const hub::core::JsonNode* url_node = hub::core::json_lookup(root, "share_url");
    // A missing or non-string share_url gives an empty link, which is refused below.
    const std::string_view url = url_node && url_node->type == hub::core::JsonType::String ? url_node->text() : std::string_view();
    const std::wstring link = utf8_to_wide(url);
    // A link too long to keep whole would be another address: refused, never cut.
    if (hub::core::json_get_bool(root, "ok", 0) != 0 && !link.empty() && link.size() <= kShareUrlUnits) {
        if (OpenClipboard(nullptr)) {
            EmptyClipboard();
            // The copy includes the terminating null. The clipboard owns the block only when
            // SetClipboardData succeeds, so the block is freed here when it fails.
            if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (link.size() + 1) * sizeof(wchar_t))) {
                std::memcpy(GlobalLock(block), link.c_str(), (link.size() + 1) * sizeof(wchar_t));
                GlobalUnlock(block);
                if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
            }
            CloseClipboard();
        }
        tell_running_hub_to_sync();
        const std::wstring lead = from_elsewhere ? L"Uploaded to /Shared Drops & copied 7-day Share Link to Clipboard:"
                                                 : L"7-day encrypted Share Link copied to your Clipboard:";
        tell(hooks, kShareTitle, lead + L"\r\n\r\n" + link, false);
        return 0;
    }
    // On failure the service's error text is shown when it is a non-empty string, else a general
    // message.
    const hub::core::JsonNode* error = hub::core::json_lookup(root, "error");
    if (error && error->type == hub::core::JsonType::String && !error->text().empty()) {
        warn(hooks, utf8_to_wide(error->text()));
    } else {
        warn(hooks, L"Could not create a share link. Please try again.");
    }
    return 1;
}

}  // namespace hub::drive
