// Saves the settings over and over, changing them each time, so tests can run several savers
// against one config.json at once.
//   settings_saver CONFIG_PATH COUNT NAME
#include <windows.h>

#include <cstdlib>
#include <string>

#include "hub/core/settings_store_win.h"
#include "hub/core/text_win.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    hub::core::set_config_path(argv[1]);
    const int count = _wtoi(argv[2]);
    const std::string name = hub::core::wide_to_utf8(argv[3]);
    for (int i = 0; i < count; ++i) {
        {
            hub::core::Lock lock(hub::core::state_lock());
            auto& s = hub::core::settings_block();
            s.holder_name = name + " " + std::to_string(i);
            s.customer_email = std::string(150, static_cast<char>('a' + i % 26)) + "@example.com";
            s.custom_backup_folders.assign(static_cast<std::size_t>(i % 16), "D:\\" + name + std::string(200, 'x'));
        }
        hub::core::save_settings();
    }
    return 0;
}
