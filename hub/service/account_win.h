// The account settings worker: requests about this device and account that change settings on
// the service. Each runs on a thread of its own and posts one AccountResultBlock as WM_APP+31.
#pragma once

#include <windows.h>

#include <cstdint>

namespace hub::service {

inline constexpr UINT kMsgAccountResult = WM_APP + 31;
inline constexpr std::int32_t kAccountReportBackupChoices = 1;

struct AccountResultBlock {
    std::int32_t kind;
    std::int32_t success;
    char sync_token[256];
    char account_uid[96];
    wchar_t message[384];
};

// Report backup choices: the sync mode and the folders a backup takes go to the account
// ("action=save_device_sync_prefs"). Without a sync token nothing is sent. Any thread.
bool report_backup_choices();

}  // namespace hub::service
