// The Explorer integration on this PC: the drive icon file, the drive letter's branding, the sync
// root's folder decoration, the navigation-pane entry, menu verbs and stub type, and the one-time
// Quick Access pin. Every registry and file failure is ignored (the drive check repairs branding).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hub/drive/explorer_integration.h"

namespace hub::drive {

// Writes the icon file from the program's resource 105 when it differs; the icon reference
// ("<icon file>,0", or "<program>,0" when the file is not in place).
[[nodiscard]] std::wstring prepare_icon();

void write_drive_branding(char letter, const std::wstring& icon_reference);
void remove_drive_branding(char letter);
[[nodiscard]] bool drive_branding_in_place(char letter, const std::wstring& icon_reference);

// Creates the sync root with its parents and, when the program's path is known, decorates it
// (desktop.ini, read-only folder). 0, or the error that kept the folder from existing.
[[nodiscard]] std::uint32_t prepare_sync_root_folder(const std::wstring& root, const std::wstring& icon_reference);

// The navigation-pane entry, menu verbs and stub type for the sync root, then the Quick Access
// pin once per settings file. Needs the program's path.
void register_explorer_integration(const std::wstring& root);

// Registry tables, as the uninstaller also uses them.
void write_values(const std::vector<RegValue>& values);
void apply_removals(const std::vector<RegRemoval>& removals);

}  // namespace hub::drive
