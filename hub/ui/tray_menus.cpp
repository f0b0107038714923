/*
 * Builds the hub's pop-up menus as plain lists of MenuItem values, with no Win32 calls. The two
 * state functions copy and cap the settings fields a menu needs into a TrayMenuState or
 * SwitcherState; the build functions then pick lines from those copies by sign-in, managed and
 * cloud mode. The file menus work straight from a FileItemInfo of the selection. Small helpers fix
 * how commands, bold defaults, disabled headers and separators are filled in. Names and captions
 * are cut to a count of UTF-16 units before they reach a line.
 */
#include "hub/ui/tray_menus.h"

#include <algorithm>

#include "hub/core/text.h"
#include "hub/ui/media_types.h"

namespace hub::ui {

using core::cap_utf16_units;
namespace {

// Tray menu.
constexpr char kTrayPcUserHeader[] = "\U0001F464 PC User: %s (%s)";
// Second field of the PC-user header: shown for a managed device, while an unmanaged one shows
// "Not Signed In".
constexpr char kManagedIt[] = "Managed IT";
constexpr char kNotSignedIn[] = "Not Signed In";
constexpr char kTrayNameEmailHeader[] = "\U0001F464 %s (%s)";
constexpr char kTrayOneNameHeader[] = "\U0001F464 %s";
// Fallback header text when the signed-in account has neither a holder name nor an email.
constexpr std::string_view kSignedIn = "Signed In";
constexpr std::string_view kOpenHub = "Open Tovix Hub Hub";
// %c takes the first character of the configured drive letter, or 'I' when none is set.
constexpr char kOpenLocalDrive[] = "\U0001F4C2 Open Local Drive (%c:)";
constexpr std::string_view kSupport = "\U0001F6DF Support & Repairs...";
constexpr std::string_view kShield = "\U0001F6E1 Antivirus & Shield...";
constexpr std::string_view kMover = "\U0001F4E6 Launch DO Dodad...";
constexpr std::string_view kPanicUnlock = "\U0001F6D1 Emergency Scareware Unlock (Ctrl+Shift+S)";
constexpr std::string_view kSignInSwitch = "\U0001F511 Sign In / Switch Account...";
constexpr std::string_view kAccountPlans = "Account & Plans...";
constexpr std::string_view kFilesPhotos = "Files & Photos";
constexpr std::string_view kBackupDevices = "Backup & Devices...";
constexpr std::string_view kPlanBilling = "Plan & Billing...";
constexpr std::string_view kSyncNow = "Sync & Backup Now";
constexpr std::string_view kSwitchAddUser = "\u21C4 Switch / Add User Account...";
constexpr std::string_view kSignOut = "Sign Out";
constexpr std::string_view kExit = "Exit";

// Account switcher.
constexpr char kSwitcherPcUserHeader[] = "\U0001F464 PC User: %s (No Personal Account Linked)";
constexpr char kActiveNameEmail[] = "\u2713 Active: %s (%s)";
constexpr char kActiveOne[] = "\u2713 Active: %s";
constexpr std::string_view kSignedInAccount = "Signed-In Account";
constexpr char kSwitchToNameEmail[] = "\u21C4 Switch to %s (%s)";
constexpr char kSwitchToOne[] = "\u21C4 Switch to %s";
constexpr std::string_view kSavedVault = "Saved Vault";
constexpr char kSwitchVault[] = "\u21C4 Switch Vault: %s";
constexpr std::string_view kAddAccount = "\u2795 Sign In / Switch to Another Account...";
constexpr std::string_view kSignOutForget = "\U0001F6AA Sign Out & Forget Current Account";

// File menus.
constexpr std::string_view kRestore = "\u267B Restore from Recycle Bin";
constexpr std::string_view kDeleteForever = "Delete Permanently...";
constexpr std::string_view kOpenFolder = "Open Folder";
constexpr std::string_view kOpenViewer = "Open in Built-in Viewer";
constexpr std::string_view kMetadata = "\u24D8 View Metadata, EXIF & GPS...";
constexpr std::string_view kSlideshow = "\u25B6 Start Photo / Video Slideshow";
constexpr std::string_view kShowLocal = "Show in Local Drive (I:)";
constexpr std::string_view kPin = "Always keep on this device (Pin)";
constexpr std::string_view kFreeUp = "Free up space (Cloud-only)";
constexpr std::string_view kShareLink = "Copy Tovix Share Link";
constexpr std::string_view kDownloadCopy = "Download Copy As...";
constexpr std::string_view kRequestUnlock = "Request File Unlock from Colleague";
constexpr std::string_view kUnlock = "Unlock File";
constexpr std::string_view kLock = "Lock File (Prevent Colleague Edits)";
constexpr std::string_view kRecycle = "Move to Recycle Bin";

// Fallback for an empty Windows user name; 63 units is the header cap; tab 0 is the only tab whose
// "More" menu gets a lock line.
constexpr std::string_view kLocalUser = "Local";
constexpr std::size_t kUserNameUnits = 63;
constexpr std::size_t kButtonTextUnits = 127;
constexpr std::uint32_t kFilesTab = 0;

// Brace order follows MenuItem's fields (separator, text, id, enabled, is_default). Headers are
// disabled with id 0, so they cannot be chosen; only default_item sets the bold flag.
MenuItem item(std::uint32_t id, std::string_view text) { return {false, std::string(text), id, true, false}; }
MenuItem default_item(std::uint32_t id, std::string_view text) { return {false, std::string(text), id, true, true}; }
MenuItem header(std::string text) { return {false, std::move(text), 0, false, false}; }
MenuItem separator() { return {true, {}, 0, true, false}; }

// Both present and different (without case): "name (email)"; otherwise the email, else the name,
// else the fallback.
std::string name_and_email(const char* both_format, const char* one_format, std::string_view name,
                           std::string_view email, std::string_view fallback) {
    // Copied into std::string so that c_str() gives null-terminated arguments for format_text,
    // which a string_view does not promise.
    const std::string n(name), e(email);
    if (!n.empty() && !e.empty() && !core::equals_ascii_nocase(n, e)) {
        return core::format_text(both_format, n.c_str(), e.c_str());
    }
    // The email wins over the name; the fallback is used only when both are empty.
    const std::string one = !e.empty() ? e : !n.empty() ? n : std::string(fallback);
    return core::format_text(one_format, one.c_str());
}

// The lock line of a selected file: ask the colleague who holds it, or lock / unlock it; none
// for a file the user may not change.
std::optional<MenuItem> lock_item(const FileItemInfo& file) {
    // Checked first, so a file locked by a colleague offers the request line even when the user's
    // access is read-only.
    if (file.locked_by_other) return item(kCmdRequestUnlock, kRequestUnlock);
    if (file.read_only_acl) return std::nullopt;
    // One id serves both directions; the text follows locked_by_me.
    return item(kCmdLockFile, file.locked_by_me ? kUnlock : kLock);
}


}  // namespace

std::string display_user_name(std::string_view windows_user) {
    // An empty name, or one that caps to empty, shows as "Local".
    std::string name = cap_utf16_units(windows_user, kUserNameUnits);
    return name.empty() ? std::string(kLocalUser) : name;
}

TrayMenuState tray_menu_state(const core::Settings& settings, bool hub_shown, bool without_cloud,
                              std::string windows_user) {
    TrayMenuState state;
    state.cloud_enabled = core::cloud_enabled(settings);
    state.managed = settings.is_b2b_managed;
    // On an unmanaged device shield and mover are always allowed; a managed one needs its own
    // setting.
    state.allow_shield = !state.managed || settings.b2b_allow_shield;
    state.allow_mover = !state.managed || settings.b2b_allow_mover;
    state.hub_shown = hub_shown;
    state.without_cloud = without_cloud;
    // The token is capped at 64 here, while the name and email use the shared field limits.
    state.account.sync_token = core::cap_field(settings.sync_token, 64);
    state.account.holder_name = core::cap_field(settings.holder_name, core::field::kHolderName);
    state.account.customer_email = core::cap_field(settings.customer_email, core::field::kEmail);
    state.windows_user = std::move(windows_user);
    state.drive_letter = settings.drive_letter;
    return state;
}

Menu build_tray_menu(const TrayMenuState& s) {
    Menu menu;
    // With no token, or in the cloud-free mode, the header names the Windows user instead of an
    // account.
    if (s.account.sync_token.empty() || s.without_cloud) {
        const std::string user = display_user_name(s.windows_user);
        menu.push_back(header(core::format_text(kTrayPcUserHeader, user.c_str(), s.managed ? kManagedIt : kNotSignedIn)));
    } else {
        // Name and email are capped at 90 and 110 units before name_and_email combines them.
        menu.push_back(header(name_and_email(kTrayNameEmailHeader, kTrayOneNameHeader,
                                             cap_utf16_units(s.account.holder_name, 90),
                                             cap_utf16_units(s.account.customer_email, 110), kSignedIn)));
    }
    menu.push_back(separator());

    // With cloud on, "Open Local Drive" becomes the bold default and "Open Hub" follows as a plain
    // line; otherwise "Open Hub" is the default.
    if (!s.cloud_enabled || s.without_cloud) {
        menu.push_back(default_item(kCmdOpenHub, kOpenHub));
    } else {
        // Example: "D:" yields 'D'; an empty string yields 'I'.
        const char letter = s.drive_letter.empty() ? 'I' : s.drive_letter.front();
        menu.push_back(default_item(kCmdOpenLocalDrive, core::format_text(kOpenLocalDrive, letter)));
        menu.push_back(item(kCmdOpenHub, kOpenHub));
    }

    menu.push_back(separator());
    menu.push_back(item(kCmdTraySupport, kSupport));
    if (s.allow_shield) menu.push_back(item(kCmdTrayShield, kShield));
    if (s.allow_mover) menu.push_back(item(kCmdTrayMover, kMover));
    menu.push_back(item(kCmdTrayPanicUnlock, kPanicUnlock));

    // Hidden hub or cloud off gives the short account section. A managed device with cloud off
    // drops the sign-in/switch line, leaving only "Account & Plans".
    if (!s.hub_shown || !s.cloud_enabled) {
        menu.push_back(separator());
        if (!(s.managed && !s.cloud_enabled)) menu.push_back(item(kCmdTraySwitcher, kSignInSwitch));
        menu.push_back(item(kCmdTrayAccount, kAccountPlans));
    } else if (s.without_cloud) {
        menu.push_back(separator());
        menu.push_back(item(kCmdTraySwitcher, kSignInSwitch));
        menu.push_back(item(kCmdTrayAccount, kAccountPlans));
    } else {
        menu.push_back(separator());
        menu.push_back(item(kCmdTrayFiles, kFilesPhotos));
        menu.push_back(item(kCmdTrayBackup, kBackupDevices));
        // Billing is left out on managed devices.
        if (!s.managed) menu.push_back(item(kCmdTrayBilling, kPlanBilling));
        menu.push_back(item(kCmdTrayAccount, kAccountPlans));
        menu.push_back(separator());
        menu.push_back(item(kCmdTraySyncNow, kSyncNow));
        menu.push_back(item(kCmdTraySwitcher, kSwitchAddUser));
        menu.push_back(item(kCmdTraySignOut, kSignOut));
    }
    // Exit is always the last line and needs no separator of its own.
    menu.push_back(item(kCmdTrayExit, kExit));
    return menu;
}

SwitcherState switcher_state(const core::Settings& settings, bool without_cloud, std::span<const KnownVault> vaults,
                             std::string windows_user) {
    SwitcherState state;
    state.without_cloud = without_cloud;
    // Unlike the tray state, the switcher caps the token with the shared sync-token field limit.
    state.account.sync_token = core::cap_field(settings.sync_token, core::field::kSyncToken);
    state.account.holder_name = core::cap_field(settings.holder_name, core::field::kHolderName);
    state.account.customer_email = core::cap_field(settings.customer_email, core::field::kEmail);
    // Trimming to six saved accounts and twelve vaults keeps the line ids inside 2120..2125 and
    // 2130..2141.
    const std::size_t saved = std::min(settings.saved_accounts.size(), kSwitcherMaxSaved);
    state.saved.assign(settings.saved_accounts.begin(), settings.saved_accounts.begin() + saved);
    const std::size_t known = std::min(vaults.size(), kSwitcherMaxVaults);
    state.vaults.assign(vaults.begin(), vaults.begin() + known);
    state.windows_user = std::move(windows_user);
    return state;
}

Menu build_account_switcher(const SwitcherState& s) {
    Menu menu;
    // Signed in needs both a token and a cloud mode; the sign-out line below repeats this test.
    const bool signed_in = !s.account.sync_token.empty() && !s.without_cloud;
    if (!signed_in) {
        const std::string user = display_user_name(s.windows_user);
        menu.push_back(header(core::format_text(kSwitcherPcUserHeader, user.c_str())));
    } else {
        menu.push_back(header(name_and_email(kActiveNameEmail, kActiveOne, cap_utf16_units(s.account.holder_name, 96),
                                             cap_utf16_units(s.account.customer_email, 112), kSignedInAccount)));
    }
    menu.push_back(separator());

    bool listed = false;
    // Trimmed again because a SwitcherState can be filled without switcher_state.
    const std::size_t saved = std::min(s.saved.size(), kSwitcherMaxSaved);
    for (std::size_t j = 0; j < saved; ++j) {
        const core::SavedAccount& record = s.saved[j];
        // The current account is matched by token and skipped, but ids keep the index: if saved[1]
        // is current, the lines get 2120 and 2122, so the handler can map an id back to saved[j].
        if (signed_in && record.sync_token == s.account.sync_token) continue;  // the current account
        menu.push_back(item(kCmdSwitcherSavedFirst + static_cast<std::uint32_t>(j),
                            name_and_email(kSwitchToNameEmail, kSwitchToOne, record.holder_name, record.email,
                                           kSavedVault)));
        listed = true;
    }

    // A vault of the current account or of a saved one is reached through that account's line.
    const auto owned_by_listed_account = [&](const KnownVault& vault) {
        // Owner emails are compared without ASCII case; saved accounts with an empty email are
        // never matched.
        if (core::equals_ascii_nocase(vault.owner_email, s.account.customer_email)) return true;
        for (std::size_t j = 0; j < saved; ++j) {
            const std::string& email = s.saved[j].email;
            if (!email.empty() && core::equals_ascii_nocase(vault.owner_email, email)) return true;
        }
        return false;
    };
    const std::size_t vaults = std::min(s.vaults.size(), kSwitcherMaxVaults);
    for (std::size_t k = 0; k < vaults; ++k) {
        if (owned_by_listed_account(s.vaults[k])) continue;
        // As with saved accounts, the id is the vault's index, so skipped vaults leave gaps.
        menu.push_back(item(kCmdSwitcherVaultFirst + static_cast<std::uint32_t>(k),
                            core::format_text(kSwitchVault, s.vaults[k].label.c_str())));
        listed = true;
    }

    // The separator appears only when at least one saved account or vault line was added.
    if (listed) menu.push_back(separator());
    menu.push_back(item(kCmdSwitcherAddAccount, kAddAccount));
    if (!s.account.sync_token.empty() && !s.without_cloud) menu.push_back(item(kCmdSignOutForget, kSignOutForget));
    return menu;
}

Menu build_file_context_menu(const std::optional<FileItemInfo>& selection, bool recycle_bin_tab) {
    Menu menu;
    // No selection yields an empty list, which means no menu.
    if (!selection) return menu;
    const FileItemInfo& f = *selection;
    // Recycle-bin items get only restore (the default) and permanent delete, then return before
    // the normal lines.
    if (recycle_bin_tab) {
        menu.push_back(default_item(kCmdFileRestore, kRestore));
        menu.push_back(separator());
        menu.push_back(item(kCmdFileDeleteForever, kDeleteForever));
        return menu;
    }
    menu.push_back(default_item(kCmdFileOpen, f.is_folder ? kOpenFolder : kOpenViewer));
    if (!f.is_folder) {
        menu.push_back(item(kCmdFileMetadata, kMetadata));
        // The slideshow line appears only when the MIME type or name marks the file as an image or
        // a video.
        if (is_image(f.mime_type, f.name) || is_video(f.mime_type, f.name)) {
            menu.push_back(item(kCmdFileSlideshow, kSlideshow));
        }
    }
    menu.push_back(item(kCmdFileShowLocal, kShowLocal));
    // Pin, free-up, share, download and lock apply to files only; folders skip this block.
    if (!f.is_folder) {
        menu.push_back(separator());
        menu.push_back(item(kCmdFilePin, kPin));
        menu.push_back(item(kCmdFileFreeUp, kFreeUp));
        menu.push_back(separator());
        menu.push_back(item(kCmdFileShareLink, kShareLink));
        menu.push_back(item(kCmdFileDownload, kDownloadCopy));
        if (auto lock = lock_item(f)) menu.push_back(std::move(*lock));
    }
    menu.push_back(separator());
    menu.push_back(item(kCmdFileRecycle, kRecycle));
    return menu;
}

Menu build_more_menu(std::span<const OverflowButton> overflow, const std::optional<FileItemInfo>& selection,
                     std::uint32_t tab) {
    Menu menu;
    for (const OverflowButton& button : overflow) {
        // Captions are capped at 127 units, and empty ones are dropped rather than shown as blank
        // lines.
        std::string text = cap_utf16_units(button.text, kButtonTextUnits);
        if (!text.empty()) menu.push_back(item(button.id, text));
    }
    // The lock line is added only for a selected file, not a folder, on the Files tab.
    if (selection && !selection->is_folder && tab == kFilesTab) {
        // Without a lock line (a read-only file) no separator is left dangling at the end.
        if (auto lock = lock_item(*selection)) {
            if (!menu.empty()) menu.push_back(separator());
            menu.push_back(std::move(*lock));
        }
    }
    return menu;
}

}  // namespace hub::ui
