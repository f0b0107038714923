// Retiring the older standalone shield and cloud-drive programs that the hub replaces: their
// processes, autostart values, shortcuts, uninstall entries and files. Every failure is ignored.
#pragma once

#include <string>

namespace hub::core {

void migrate_legacy_programs(const std::wstring& program_path, const std::wstring& data_folder);

}  // namespace hub::core
