// libFuzzer target: any JSON applied as config.json or as a seed/policy document must leave a
// block whose config.json text is a whole document that reads back into the same choices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hub/core/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool seed_mode = data[0] & 1;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto doc = hub::core::json_parse_document(text);
    if (!doc) return 0;
    hub::core::FolderContext folders;
    folders.documents = "C:\\Users\\jo\\Documents";
    folders.sync_root = "C:\\Users\\jo\\Tovix Cloud";
    hub::core::Settings settings;
    hub::core::settings_load(settings, doc->root(), seed_mode, folders);

    // Field sizes hold whatever came in.
    if (settings.service_url.size() > 255 || settings.sync_token.size() > 255 || settings.holder_name.size() > 191 ||
        settings.drive_letter.size() != 2 || settings.saved_accounts.size() > 6 ||
        settings.custom_backup_folders.size() > 16) {
        std::abort();
    }
    const std::string saved = hub::core::settings_to_config_json(settings, folders);
    if (!hub::core::is_complete_config(saved)) std::abort();
    auto again = hub::core::json_parse_document(saved);
    if (!again || !again->root().is_object()) std::abort();
    hub::core::Settings reloaded;
    hub::core::settings_load(reloaded, again->root(), false, folders);
    // Choices that are not text survive a save and a start.
    if (reloaded.theme != settings.theme || reloaded.drive_letter != settings.drive_letter ||
        reloaded.backup_interval_min != settings.backup_interval_min || reloaded.is_b2b_managed != settings.is_b2b_managed ||
        reloaded.auto_backup != settings.auto_backup || reloaded.b2b_allow_cloud != settings.b2b_allow_cloud ||
        // The folder list keeps to its 8 KiB budget, so very long paths may not all fit.
        reloaded.custom_backup_folders.size() > settings.custom_backup_folders.size()) {
        std::abort();
    }
    return 0;
}
