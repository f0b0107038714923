// On-demand files: pin ("Always keep on this device"), free up space (a file becomes its stub),
// open a stub, and share a file with a 7-day link. Explorer's verbs run them in a short-lived hub
// process, the hub itself from its sync engine and file list. Each returns 0 done, 1 refused or
// failed, and tells the person through the notice it is given (none when silent).
//
// Nothing local is lost: a full file is never downloaded over, a file is freed only when the vault
// holds exactly its content and it was not touched meanwhile, and a stub goes only once its file
// is there.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hub/drive/stub_file.h"
#include "hub/drive/sync_pass.h"

namespace hub::drive {

struct OnDemandHooks {
    // A short notice: title (empty: "Tovix Hub"), text, whether it is a warning.
    std::function<void(std::wstring_view title, std::wstring_view text, bool warning)> notice;
    // Opens a file as a double-click would; false when it could not.
    std::function<bool(const std::wstring& path)> open;
};

int pin_path(const std::wstring& path, const OnDemandHooks& hooks);
int free_up_space(const std::wstring& path, bool silent, const OnDemandHooks& hooks);
int open_stub(const std::wstring& path, const OnDemandHooks& hooks);
int share_path(const std::wstring& path, const OnDemandHooks& hooks);

// Writes "<local path>.tovixcloud" with the stub's text.
bool write_stub(const std::wstring& local_path, const StubFields& fields);

// A path of this PC in the cloud drive: its cloud path and its local path under the sync root.
struct DriveLocation {
    std::string cloud_path;
    std::wstring local_path;  // the file itself, never the stub
    bool stub = false;        // the path named the stub
};
[[nodiscard]] std::optional<DriveLocation> locate_in_drive(const std::wstring& path);

// The vault's item at a cloud path (resolve_item, else the manifest).
[[nodiscard]] std::optional<ResolvedItem> resolve_item(std::string_view cloud_path);

// Whether the person pinned the cloud path (or a folder above it) on this PC: the hub's own
// record, as the file attributes are not kept everywhere.
[[nodiscard]] bool is_pinned_locally(std::string_view cloud_path);
// The pin record of the signed-in account and its root, as it is now (for many look-ups).
[[nodiscard]] PinRecord pinned_local_record();
// The vault's file at a cloud path: found, missing (the service said so), or unknown. Unless
// trust_not_found, a refused resolve_item is checked in the manifest before "missing".
[[nodiscard]] VaultLookup lookup_item(std::string_view cloud_path, bool trust_not_found);

// Tells a running hub (in this process or another) to refresh and start a sync pass.
void tell_running_hub_to_sync();

}  // namespace hub::drive
