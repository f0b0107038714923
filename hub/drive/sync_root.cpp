/*
 * Binds a sync root to one account through a small text marker. root_marker_text writes a header
 * and CRLF-separated key=value lines, and parse_root_marker reads them back. claim_of rates one
 * marker against the signed-in account, root_candidates lists the folders the account may use in
 * order, and choose_root takes the first of them that is not marked for someone else. No disk is
 * touched here: the caller reads the markers and writes a new one when choose_root asks for a
 * claim.
 */
#include "hub/drive/sync_root.h"

#include <algorithm>

#include "hub/core/text.h"

namespace hub::drive {

namespace {

constexpr std::string_view kMarkerHeader = "tovix-root 1";

// One line's value: no line breaks, cut to its field.
std::string field_value(std::string_view value, std::size_t size) {
    // CR and LF are dropped so that a value can never end its line early and start a second key in
    // the marker; the cap is applied after stripping.
    std::string out;
    for (const char c : value) {
        if (c != '\r' && c != '\n') out.push_back(c);
    }
    return hub::core::cap_field(out, size);
}

}  // namespace

std::string root_marker_text(const RootMarker& m) {
    return std::string(kMarkerHeader) + "\r\naccount_uid=" + field_value(m.account_uid, hub::core::field::kAccountUid) +
           "\r\nemail=" + field_value(m.email, hub::core::field::kEmail) + "\r\nroot_id=" + field_value(m.root_id, 64) +
           "\r\n";
}

std::optional<RootMarker> parse_root_marker(std::string_view text) {
    // The header must open the text. Its own line holds no '=' and is skipped by the loop, unknown
    // keys are ignored, a repeated key keeps its last value, and a value may itself contain '='.
    if (!text.starts_with(kMarkerHeader)) return std::nullopt;
    RootMarker m;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        if (key == "account_uid") m.account_uid = std::string(value);
        if (key == "email") m.email = std::string(value);
        if (key == "root_id") m.root_id = std::string(value);
    }
    // A marker that names neither an account_uid nor an email counts as no marker, which leaves
    // the folder Free to claim.
    if (m.account_uid.empty() && m.email.empty()) return std::nullopt;
    return m;
}

RootClaim claim_of(const std::optional<RootMarker>& marker, std::string_view account_uid, std::string_view email) {
    if (!marker) return RootClaim::Free;
    using hub::core::equals_ascii_nocase;
    // When both sides have a uid, the uid alone decides and the email is never consulted. Only
    // when either side lacks a uid does a case-insensitive email match make it Ours; anything else
    // is Foreign.
    if (!marker->account_uid.empty() && !account_uid.empty()) {
        return equals_ascii_nocase(marker->account_uid, account_uid) ? RootClaim::Ours : RootClaim::Foreign;
    }
    if (!marker->email.empty() && !email.empty() && equals_ascii_nocase(marker->email, email)) return RootClaim::Ours;
    return RootClaim::Foreign;
}

std::vector<std::string> root_candidates(std::string_view profile, const hub::core::Settings& settings) {
    std::vector<std::string> out{hub::core::sync_root_path(profile, settings)};
    const std::string uid = hub::core::cap_field(settings.account_uid, hub::core::field::kAccountUid);
    if (!uid.empty()) {
        const std::string base = profile.empty() ? std::string("C:") : std::string(profile);
        std::string own = hub::core::cap_utf16_units(base + "\\Tovix Cloud (" + hub::core::sync_root_label(uid) + ")", 259);
        // The labelled folder is added only when it differs from the usual root, ignoring ASCII
        // case, so the list holds one or two paths.
        if (std::none_of(out.begin(), out.end(), [&](const std::string& p) { return hub::core::equals_ascii_nocase(p, own); })) {
            out.push_back(std::move(own));
        }
    }
    return out;
}

RootChoice choose_root(const std::vector<std::string>& candidates, const std::vector<std::optional<RootMarker>>& markers,
                       std::string_view account_uid, std::string_view email) {
    RootChoice choice;
    if (account_uid.empty() && email.empty()) {
        choice.wait_reason = kWaitUnknownAccount;
        return choice;
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // A candidate without a matching marker slot counts as unmarked. The first candidate that
        // is not Foreign wins, and claim is set only when that candidate is Free.
        const std::optional<RootMarker> marker = i < markers.size() ? markers[i] : std::nullopt;
        const RootClaim claim = claim_of(marker, account_uid, email);
        if (claim == RootClaim::Foreign) continue;
        choice.path = candidates[i];
        choice.claim = claim == RootClaim::Free;
        return choice;
    }
    choice.wait_reason = kWaitForeignRoots;
    return choice;
}

}  // namespace hub::drive
