// TovixCloud.exe: start-up, the main window and its message loop, shutdown.
#include <windows.h>
#include <shellapi.h>

#include "hub/core/policy_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/drive/hash_cache_win.h"
#include "hub/drive/on_demand_win.h"
#include "hub/service/transport_win.h"
#include "hub/shield/policy_apply_win.h"
#include "hub/shield/shield_store_win.h"
#include "hub/ui/main_window_win.h"
#include "hub/ui/tray_win.h"

namespace {

// Start-up's shield steps: the level and counters, then the save with the build markers and the
// level's policies (the built-in test digests join with the scanner).
void save_and_apply_shield_state() {
    hub::shield::save_shield_state();
    hub::shield::apply_policy_set_current();
}

// One-shot commands from Explorer's verbs: pin, free up space, open a stub, share. Notices go
// through the hub's notice routine (message boxes, as this process has no window).
int run_one_shot(const hub::core::OneShot& command) {
    hub::drive::OnDemandHooks hooks;
    hooks.notice = [](std::wstring_view title, std::wstring_view text, bool warning) {
        hub::ui::user_notice(title, text, warning ? hub::ui::BalloonIcon::Warning : hub::ui::BalloonIcon::Info);
    };
    hooks.open = [](const std::wstring& path) {
        return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
    };
    const std::wstring path = hub::core::utf8_to_wide(command.argument);
    int code = 1;
    switch (command.kind) {
        case hub::core::OneShotKind::Pin: code = hub::drive::pin_path(path, hooks); break;
        case hub::core::OneShotKind::Dehydrate: code = hub::drive::free_up_space(path, false, hooks); break;
        case hub::core::OneShotKind::HydrateOpen: code = hub::drive::open_stub(path, hooks); break;
        case hub::core::OneShotKind::Share: code = hub::drive::share_path(path, hooks); break;
    }
    // Fingerprints of what was just downloaded stay for the next run.
    hub::drive::settle_fresh_hashes();
    hub::drive::save_hash_cache();
    return code;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    hub::core::StartupHooks hooks;
    hooks.apply_policy_file = hub::core::apply_policy_file;
    hooks.load_shield_state = hub::shield::load_shield_state;
    hooks.save_shield_state = save_and_apply_shield_state;
    hooks.run_one_shot = run_one_shot;
    hooks.flush_hash_cache = hub::drive::save_hash_cache;
    hooks.close_transport = hub::service::close_winhttp_handle;
    hooks.release_ui_resources = hub::ui::release_ui_resources;
    hub::core::set_policy_transport(hub::service::post_json_without_token);

    if (const auto code = hub::core::run_startup(hooks)) return *code;
    if (!hub::ui::create_main_window(instance, hub::core::app_context().request.start_hidden)) {
        return hub::core::run_shutdown(hooks, 1);
    }
    const int code = hub::ui::run_message_loop();
    return hub::core::run_shutdown(hooks, code);
}
