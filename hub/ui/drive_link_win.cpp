#include "hub/ui/drive_link_win.h"

#include <windows.h>
#include <shlobj.h>

namespace hub::ui {

void request_drive_mount(const MountRequest&) {}

void unmap_local_drive() {}

void retire_local_drive(std::string_view drive_letter) {
    unmap_local_drive();
    const wchar_t letter = drive_letter.empty() ? L'I' : static_cast<wchar_t>(drive_letter[0]);
    const wchar_t root[] = {letter, L':', L'\\', L'\0'};
    SHChangeNotify(SHCNE_DRIVEREMOVED, SHCNF_PATHW, root, nullptr);
}

}  // namespace hub::ui
