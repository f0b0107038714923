/*
 * Pure helpers behind the Windows launcher. launcher_names gives each launcher's folder, file,
 * download path and fallback page, and launcher_text builds the posted message for a code from
 * those names and the service domain. needs_download, quoted_command_line, planted_beside and
 * mover_allowed decide, without touching any file, what the Windows side does. Letter case is
 * folded for ASCII letters only.
 */
#include "hub/support/launchers.h"

namespace hub::support {

namespace {

// Only A to Z fold; every other UTF-16 unit, accented letters included, is compared as it is.
char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool equals_nocase(std::u16string_view a, std::u16string_view b) {
    // Sizes are compared first so the loop can index both views with the same i.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

bool ends_with_nocase(std::u16string_view text, std::u16string_view suffix) {
    // The size test guards the substr: without it, a name shorter than the suffix would make the
    // subtraction wrap around.
    return text.size() >= suffix.size() && equals_nocase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

LauncherNames launcher_names(Launcher launcher) {
    if (launcher == Launcher::Support) {
        return {u"Tovix\\Support", u"Tovix-Support.exe", "/downloads/Tovix-Support.exe", "/support"};
    }
    return {u"bin", u"Tovix-PC-Mover.exe", "/downloads/Tovix-PC-Mover.exe", "/pc-mover"};
}

std::int32_t failure_code(Launcher launcher) {
    return launcher == Launcher::Support ? kLaunchSupportFailed : kLaunchMoverFailed;
}

std::string launcher_text(Launcher launcher, std::int32_t code, std::string_view service_domain, bool start_failed) {
    const bool support = launcher == Launcher::Support;
    if (code == kLaunchDownloading) {
        return support ? "Downloading signed Tovix Beacon (4-Digit Code helper)..."
                       : "Downloading signed Tovix DO Dodad v3.2 wizard...";
    }
    if (code == kLaunchStarted) {
        return support ? "Launched Tovix Beacon! Read the 4-digit code on screen to your Brackwell engineer."
                       : "Launched Tovix DO Dodad v3.2! Follow the on-screen 6-digit code, 250 GB Cloud Vault, or USB steps.";
    }
    // Every code other than downloading and started gets a failure text naming the launcher's
    // fallback page. For domain d, the mover's text ends "opening d/pc-mover in browser...".
    const LauncherNames names = launcher_names(launcher);
    std::string text = start_failed ? "Could not start verified " : "Could not download verified ";
    text.append(support ? "Tovix-Support.exe" : "Tovix-PC-Mover.exe");
    text.append(" \u2014 opening ");
    text.append(service_domain);
    text.append(names.fallback_page);
    text.append(" in browser...");
    return text;
}

bool needs_download(bool force, bool exists, bool signature_valid) { return force || !exists || !signature_valid; }

std::u16string quoted_command_line(std::u16string_view path) {
    std::u16string line = u"\"";
    line.append(path).append(u"\"");
    // The limit counts the two quotes, so a path of 1021 characters gives 1023 and passes, while
    // 1022 characters gives 1024 and an empty result.
    if (line.size() > 1023) return {};
    return line;
}

std::vector<std::u16string> planted_beside(const std::vector<std::u16string>& names, std::u16string_view program_file) {
    std::u16string local(program_file);
    local.append(u".local");
    std::u16string manifest(program_file);
    manifest.append(u".manifest");
    std::vector<std::u16string> out;
    for (const std::u16string& name : names) {
        // Any DLL matches, whatever its name; .local and .manifest match only the exact program
        // file name plus that suffix.
        if (ends_with_nocase(name, u".dll") || equals_nocase(name, local) || equals_nocase(name, manifest)) {
            out.push_back(name);
        }
    }
    return out;
}

bool mover_allowed(bool managed, bool b2b_allow_mover) { return !managed || b2b_allow_mover; }

}  // namespace hub::support
