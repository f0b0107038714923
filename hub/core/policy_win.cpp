/*
 * Reads the machine-wide policy file into the settings block, and runs a background worker that
 * asks the management service for the device's policy. apply_policy_file judges the file by the
 * owner and DACL of both the file and its folder, so an unprotected file is applied with its
 * protected keys ignored. g_worker_busy lets one worker run at a time. Each run applies the file
 * again, posts the enrolment code through the transport stored by set_policy_transport, loads and
 * saves a counted answer, then tells the main window.
 */
#include "hub/core/policy_win.h"

#include <aclapi.h>

#include <atomic>
#include <memory>
#include <optional>

#include "hub/core/activity_notes.h"
#include "hub/core/locks_win.h"
#include "hub/core/main_window_ref_win.h"
#include "hub/core/policy.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/text.h"
#include "hub/core/text_win.h"

namespace hub::core {

namespace {
// Function pointer handed in by set_policy_transport. It is atomic because the worker thread loads
// it while another thread may store it; null means the worker asks nothing.
std::atomic<PolicyPost> g_post{nullptr};
}  // namespace


namespace {

constexpr std::size_t kPathUnits = 260;

// 1 while a worker thread runs, 0 otherwise. start_policy_worker moves it from 0 to 1, and the
// thread clears it only after its whole run, message post included.
std::atomic<std::int32_t> g_worker_busy{0};

DWORD WINAPI policy_thread(LPVOID) {
    run_policy_worker();
    g_worker_busy.exchange(0);
    return 0;
}

}  // namespace

namespace {

// Maps a SID to the two roles the trust check tells apart; a null or malformed SID counts as
// Other.
SidRole role_of(PSID sid) {
    if (!sid || !IsValidSid(sid)) return SidRole::Other;
    if (IsWellKnownSid(sid, WinLocalSystemSid)) return SidRole::System;
    if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return SidRole::Administrators;
    return SidRole::Other;
}

struct LocalFreeDeleter {
    void operator()(void* p) const { LocalFree(p); }
};

// A reparse point (a junction or link) in place of the folder or file could lead anywhere.
bool is_reparse_point(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Set by the first note about ignored keys, so the activity log gets that line once per process
// rather than on every apply.
std::atomic<bool> g_untrusted_noted{false};

}  // namespace

std::optional<ObjectSecurity> read_object_security(const std::wstring& path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const std::unique_ptr<void, LocalFreeDeleter> hold(descriptor);
    ObjectSecurity security;
    security.owner = role_of(owner);
    security.has_dacl = dacl != nullptr;
    if (!dacl) return security;
    ACL_SIZE_INFORMATION info{};
    // A DACL whose size or any entry cannot be read gives nothing, which policy_file_protected
    // treats as unprotected.
    if (!GetAclInformation(dacl, &info, sizeof(info), AclSizeInformation)) return std::nullopt;
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(dacl, i, &raw)) return std::nullopt;
        const auto* header = static_cast<const ACE_HEADER*>(raw);
        AccessEntry entry;
        entry.inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
        switch (header->AceType) {
            case ACCESS_ALLOWED_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
            case ACCESS_DENIED_ACE_TYPE:
            case ACCESS_DENIED_CALLBACK_ACE_TYPE: {
                // These four share one layout: header, mask, then the SID.
                const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
                entry.allow = header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                              header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
                entry.mask = ace->Mask;
                // The SID is stored inline after the mask, starting at SidStart, so that field's
                // address is the SID itself.
                entry.who = role_of(const_cast<DWORD*>(&ace->SidStart));
                break;
            }
            default:
                // An entry of a kind not read here counts as letting anyone do anything.
                entry.allow = true;
                entry.mask = 0xFFFFFFFFu;
                entry.who = SidRole::Other;
                break;
        }
        security.entries.push_back(entry);
    }
    return security;
}

bool policy_file_protected(const std::wstring& path) {
    // The folder is the path up to the last separator; a bare name has no folder to check and
    // counts as unprotected. Both objects must pass, because whoever can add or delete children in
    // the folder could replace the file.
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return false;
    for (const std::wstring& object : {path, path.substr(0, slash)}) {
        if (is_reparse_point(object)) return false;
        const std::optional<ObjectSecurity> security = read_object_security(object);
        if (!security || !only_admins_can_write(*security)) return false;
    }
    return true;
}

std::wstring policy_file_path() {
    const std::wstring pattern = utf8_to_wide(kPolicyFileTemplate);
    wchar_t expanded[kPathUnits] = {};
    // The returned count includes the terminator, so exactly 260 still fits. A larger count means
    // the buffer was too small and 0 means expansion failed; either way the path is empty.
    const DWORD units = ExpandEnvironmentStringsW(pattern.c_str(), expanded, kPathUnits);
    if (units == 0 || units > kPathUnits) return {};
    return expanded;
}

void apply_policy_file() {
    const std::wstring path = policy_file_path();
    if (path.empty()) return;
    const std::optional<std::string> text = read_whole_file(path);
    if (!text) return;
    const auto doc = json_parse_document(*text);
    if (!doc || !doc->root().is_object()) return;
    const PolicySource source =
        policy_file_protected(path) ? PolicySource::ProtectedFile : PolicySource::UnprotectedFile;
    if (source == PolicySource::UnprotectedFile && carries_protected_policy_keys(doc->root()) &&
        !g_untrusted_noted.exchange(true)) {
        note_activity(wide_to_utf8(L"Managed-device policy: the service address, account and backup settings in " +
                                   path +
                                   L" were ignored, because users other than administrators can change that file "
                                   L"or its folder."));
    }
    const FolderContext folders = folder_context();
    Lock lock(state_lock());
    apply_policy_document(settings_block(), doc->root(), folders, source);
}

bool start_policy_worker() {
    {
        Lock lock(state_lock());
        if (!policy_request_wanted(settings_block())) return false;
    }
    std::int32_t idle = 0;
    // Only the caller that moves the flag from 0 to 1 starts a thread. The flag returns to 0 if
    // creation fails, so a later start can try again.
    if (!g_worker_busy.compare_exchange_strong(idle, 1)) return false;
    const HANDLE thread = CreateThread(nullptr, 0, policy_thread, nullptr, 0, nullptr);
    if (!thread) {
        g_worker_busy.exchange(0);
        return false;
    }
    CloseHandle(thread);
    return true;
}

void set_policy_transport(PolicyPost post) { g_post.store(post); }

WPARAM run_policy_worker() {
    apply_policy_file();
    std::string code;
    {
        Lock lock(state_lock());
        // The code is copied under the lock and capped at kEnrollCodeBytes, so the network request
        // below runs without holding the lock.
        code = cap_field(settings_block().b2b_company_enroll, kEnrollCodeBytes);
    }
    WPARAM applied = 0;
    if (!code.empty()) {
        const std::string body = policy_request_body(code);
        std::int32_t status = 0;
        const PolicyPost post = g_post.load();
        if (const auto text = post ? post(kPolicyPath, body, &status) : std::nullopt) {
            const auto answer = json_parse_document(*text);
            if (answer && policy_answer_counts(status, &answer->root())) {
                // true loads the answer in seed mode, as for the policy file, and the save then
                // persists it.
                load_settings_object(answer->root(), true);
                save_settings();
                applied = 1;
            }
        }
    }
    // The main window is told even when no code was set or nothing counted; wParam carries 1 or 0.
    if (const HWND window = main_window()) PostMessageW(window, kMsgPolicyApplied, applied, 0);
    return applied;
}

}  // namespace hub::core
