#include "hub/service/account_win.h"

#include "hub/core/settings.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/text.h"
#include "hub/core/text_win.h"
#include "hub/core/worker_result_win.h"
#include "hub/service/transport.h"
#include "hub/service/transport_win.h"

namespace hub::service {

namespace {

constexpr char kPrefsSaved[] = "Synced folder backup preferences with UK Cloud Vault.";

DWORD WINAPI report_thread(void*) {
    const hub::core::Settings settings = hub::core::settings_copy();
    const std::string folders = hub::core::backup_folders_list(settings, hub::core::folder_context());
    const std::string body = hub::core::cap_field(
        hub::core::format_text("{\"action\":\"save_device_sync_prefs\",\"sync_mode\":\"%s\",\"backup_folders\":[%s]}",
                               settings.auto_backup ? "backup_and_drive" : "drive_only", folders.c_str()),
        14'000);
    std::int32_t status = 0;
    const auto answer = api_call("action=save_device_sync_prefs", body, &status);
    auto block = hub::core::make_block<AccountResultBlock>();
    if (!block) return 0;
    block->kind = kAccountReportBackupChoices;
    if (answer && answer_ok(&answer->root())) {
        block->success = 1;
        hub::core::copy_wide_bounded(block->message, hub::core::utf8_to_wide(kPrefsSaved));
    }
    hub::core::post_result(nullptr, kMsgAccountResult, 0, std::move(block));
    return 0;
}

}  // namespace

bool report_backup_choices() {
    if (hub::core::current_sync_token().empty()) return false;
    HANDLE thread = CreateThread(nullptr, 0, report_thread, nullptr, 0, nullptr);
    if (!thread) return false;
    CloseHandle(thread);
    return true;
}

}  // namespace hub::service
