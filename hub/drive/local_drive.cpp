#include "hub/drive/local_drive.h"

#include "hub/core/text.h"
#include "hub/drive/local_path.h"

namespace hub::drive {

namespace {

constexpr std::u16string_view kRawPrefix = u"\\??\\";

bool same_path(std::u16string_view a, std::u16string_view b) { return equals_ascii_nocase16(a, b); }

// The folder a raw target names, or nothing when it is not a "\??\" target.
std::u16string_view folder_of(std::u16string_view target) {
    if (target.size() < kRawPrefix.size() || !same_path(target.substr(0, kRawPrefix.size()), kRawPrefix)) return {};
    return target.substr(kRawPrefix.size());
}

// A letter is taken by a device, or by a definition of someone else's (a definition whose folder
// is missing reports no root, yet defining the letter again would fail).
bool occupied(DriveSystem& system, char letter) {
    return system.type(letter) != DriveType::NoRootDir || !system.targets(letter).empty();
}

void announce(DriveSystem& system, char letter) {
    system.notify(ShellEvent::DriveAdd, letter);
    system.notify(ShellEvent::UpdateItem, letter);
    system.notify(ShellEvent::AssocChanged, letter);
}

DriveResult mount(const DriveRequest& request, const DriveContext& context, DriveSystem& system, DriveResult result) {
    result.op = DriveOp::Mount;
    system.remove_legacy_drives();
    if (context.root.empty()) {
        result.text = context.wait_reason;
        return result;
    }
    char letter = context.letter;
    // A root that cannot be created is no drive: nothing is defined.
    if (const std::uint32_t error = system.prepare_root()) {
        result.text = map_failed_text(letter, error);
        return result;
    }

    const std::u16string& root = context.root;
    // The hub's own letter may still map another of its roots (the vault before a switch): that
    // mapping is the hub's to replace. Anything else under the letter belongs to someone else.
    if (!maps_to(system, letter, root) && !remove_hub_definitions(system, letter, root) && occupied(system, letter)) {
        for (char candidate = 'I'; candidate <= 'Z'; ++candidate) {
            if (!occupied(system, candidate) || maps_to(system, candidate, root)) {
                letter = candidate;
                system.save_letter(letter);
                break;
            }
        }
    }

    const bool mapped = maps_to(system, letter, root);
    const bool branded = system.branded(letter);
    system.brand(letter);
    if (context.exe_known) system.register_integration();

    bool defined = mapped;
    std::uint32_t error = 0;
    if (mapped && !branded) {
        // A stale mapping: defined again so that Explorer reads the branding afresh.
        system.remove_definition(letter, raw_target_of(root));
        system.notify(ShellEvent::DriveRemovedFlush, letter);
        system.pause_ms(60);
        error = system.define(letter, root);
        defined = error == 0 || maps_to(system, letter, root);
        if (defined) announce(system, letter);
    } else if (mapped) {
        if (request.force_refresh) announce(system, letter);
    } else {
        error = system.define(letter, root);
        defined = error == 0;
        if (defined) announce(system, letter);
    }
    // After a failed define the drive counts as mounted only when it maps to this root: a fixed
    // disk of someone else's under that letter is not the vault.
    if (!defined && maps_to(system, letter, root)) {
        announce(system, letter);
        defined = true;
    }
    if (!defined) {
        result.ready = false;
        result.text = map_failed_text(letter, error);
        if (request.open_after) system.open(root);
        return result;
    }
    result.ready = true;
    result.text = mounted_text(letter);
    system.start_sync();
    if (request.open_after) {
        const std::u16string drive_root{static_cast<char16_t>(letter), u':', u'\\'};
        result.explorer_opened = system.open(drive_root);
    }
    return result;
}

}  // namespace

std::u16string raw_target_of(std::u16string_view folder) { return std::u16string(kRawPrefix).append(folder); }

bool maps_to(DriveSystem& system, char letter, std::u16string_view folder) {
    if (folder.empty()) return false;
    const std::vector<std::u16string> targets = system.targets(letter);
    return !targets.empty() && same_path(folder_of(targets.front()), folder);
}

bool remove_hub_definitions(DriveSystem& system, char letter, std::u16string_view root) {
    bool removed = false;
    // Definitions stack; each round removes one of the hub's, wherever it sits.
    for (int round = 0; round < 8; ++round) {
        bool found = false;
        for (const std::u16string& target : system.targets(letter)) {
            const std::u16string_view folder = folder_of(target);
            if (folder.empty()) continue;
            if ((!root.empty() && same_path(folder, root)) || system.is_hub_root(folder)) {
                system.remove_definition(letter, target);
                removed = found = true;
                break;
            }
        }
        if (!found) break;
    }
    return removed;
}

DriveResult run_drive_request(const DriveRequest& request, const DriveContext& context, DriveSystem& system) {
    DriveResult result;
    result.op = request.op;
    const char letter = context.letter;
    switch (request.op) {
        case DriveOp::Check: {
            if (context.root.empty()) {
                result.text = context.wait_reason;
                return result;
            }
            const bool mapped = maps_to(system, letter, context.root);
            const bool fixed = system.type(letter) == DriveType::Fixed;
            if (mapped && fixed && !system.branded(letter)) return mount(request, context, system, result);
            result.ready = mapped && fixed;
            result.text = result.ready ? ready_text(letter) : disconnected_text(letter);
            return result;
        }
        case DriveOp::Unmount:
            remove_hub_definitions(system, letter, context.root);
            system.unbrand(letter);
            system.notify(ShellEvent::DriveRemoved, letter);
            result.text = unmounted_text(letter);
            return result;
        case DriveOp::Mount:
            return mount(request, context, system, result);
    }
    return result;
}

bool request_still_wanted(DriveOp op, std::uint32_t request_epoch, std::uint32_t current_epoch) {
    return op == DriveOp::Unmount || request_epoch == current_epoch;
}

std::string drive_name(char letter) { return std::string{letter, ':'}; }

std::string ready_text(char letter) { return "Tovix Hub (" + drive_name(letter) + ") Ready (Devices and drives)"; }

std::string mounted_text(char letter) {
    return "Tovix Hub (" + drive_name(letter) + ") Ready \u2022 Local NTFS Speed (Devices and drives)";
}

std::string disconnected_text(char letter) {
    return "Drive " + drive_name(letter) + " Disconnected \u2022 Ready to mount";
}

std::string unmounted_text(char letter) { return "Disconnected local drive " + drive_name(letter) + " cleanly."; }

std::string map_failed_text(char letter, std::uint32_t error) {
    return hub::core::format_text("Could not map local drive %s (Win32 %lu).", drive_name(letter).c_str(),
                                  static_cast<unsigned long>(error));
}

}  // namespace hub::drive
