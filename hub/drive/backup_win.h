// Folder backup on this PC: one pass at a time on its own thread. It tells the main window
// through WM_APP+26 (backup status texts; "Last backup ..." also goes to the activity log),
// WM_APP+23 wParam 0 (progress ended) and WM_APP+27 wParam 0 (files went up: refresh and sync),
// and ends by starting a sync pass.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "hub/drive/backup.h"

namespace hub::drive {

// Starts a pass unless one runs. A manual request notes itself in the activity log, and while a
// pass runs says so in the backup status line; an automatic one then just returns. Any thread.
bool start_backup(bool manual);
[[nodiscard]] bool backup_running();

// One pass on the calling thread, as the backup thread runs it (the running flag is the
// caller's); what it did. Nothing ran without a sync token or a folder to back up.
struct BackupPassResult {
    bool ran = false;
    BackupTally tally;
    std::string line;  // the "Last backup" line posted
};
BackupPassResult run_backup_pass(bool manual);

// The folder of a standard folder as the shell gives it ("" when none).
[[nodiscard]] std::wstring known_folder_path(KnownFolder folder);

}  // namespace hub::drive
