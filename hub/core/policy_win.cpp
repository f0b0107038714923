#include "hub/core/policy_win.h"

#include <atomic>
#include <optional>

#include "hub/core/locks_win.h"
#include "hub/core/main_window_ref_win.h"
#include "hub/core/policy.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/text.h"
#include "hub/core/text_win.h"

namespace hub::core {

namespace {
std::atomic<PolicyPost> g_post{nullptr};
}  // namespace


namespace {

constexpr std::size_t kPathUnits = 260;

std::atomic<std::int32_t> g_worker_busy{0};

DWORD WINAPI policy_thread(LPVOID) {
    run_policy_worker();
    g_worker_busy.exchange(0);
    return 0;
}

}  // namespace

std::wstring policy_file_path() {
    const std::wstring pattern = utf8_to_wide(kPolicyFileTemplate);
    wchar_t expanded[kPathUnits] = {};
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
    const FolderContext folders = folder_context();
    Lock lock(state_lock());
    apply_policy_document(settings_block(), doc->root(), folders);
}

bool start_policy_worker() {
    {
        Lock lock(state_lock());
        if (!policy_request_wanted(settings_block())) return false;
    }
    std::int32_t idle = 0;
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
                load_settings_object(answer->root(), true);
                save_settings();
                applied = 1;
            }
        }
    }
    if (const HWND window = main_window()) PostMessageW(window, kMsgPolicyApplied, applied, 0);
    return applied;
}

}  // namespace hub::core
