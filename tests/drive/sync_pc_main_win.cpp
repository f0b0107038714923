// Plays one PC of an account for the sync tests: runs one sync pass, as the hub's sync thread runs
// it, with its own data folder (hash cache, index) and profile folder (sync root), and prints
// what the pass did.
//   sync_pc DATA_FOLDER PROFILE_FOLDER SERVICE_URL TOKEN ACCOUNT_UID EMAIL
// Writes DATA_FOLDER\pass.txt: "ran=R uploads=U downloads=D deletions=X" and one "notice K TEXT"
// line per notice.
#include <windows.h>

#include <string>

#include "hub/core/locks_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/text.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/drive/hash_cache_win.h"
#include "hub/drive/sync_engine_win.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 7) return 2;
    using hub::core::wide_to_utf8;
    hub::core::use_data_folder(argv[1]);
    hub::drive::set_hash_cache_file(hub::core::app_context().hash_cache_file);
    SetEnvironmentVariableW(hub::core::kProfileDirOverride, argv[2]);
    {
        hub::core::Lock lock(hub::core::state_lock());
        hub::core::Settings& s = hub::core::settings_block();
        s.service_url = wide_to_utf8(argv[3]);
        s.sync_token = wide_to_utf8(argv[4]);
        s.account_uid = wide_to_utf8(argv[5]);
        s.customer_email = wide_to_utf8(argv[6]);
        s.ransomware_shield = true;
    }
    const hub::drive::PassResult r = hub::drive::run_sync_pass_now();
    std::string report = hub::core::format_text("ran=%d uploads=%d downloads=%d deletions=%d\n", r.ran ? 1 : 0, r.uploads,
                                                r.downloads, r.deletions);
    for (const hub::drive::PassNotice& n : r.notices) report += "notice " + std::to_string(n.kind) + " " + n.text + "\n";
    const std::wstring out = std::wstring(argv[1]) + L"\\pass.txt";
    HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD wrote = 0;
    WriteFile(file, report.data(), static_cast<DWORD>(report.size()), &wrote, nullptr);
    CloseHandle(file);
    return 0;
}
