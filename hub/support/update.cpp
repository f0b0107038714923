/*
 * Decides self-updates from two parsed answers. manifest_release and meta_release each pull out a
 * Release; decide_update prefers the manifest and falls back to meta. A release is fetched only
 * when it is newer than kRunningBuild, has a valid digest, and that digest is neither the running
 * file's nor one that failed this run. The remaining functions shape the download: its URL,
 * whether the token may go there (by comparing origins), whether the file matches, and the restart
 * and temporary names.
 */
#include "hub/support/update.h"

#include <cctype>

#include "hub/core/text.h"
#include "hub/service/transport.h"

namespace hub::support {

namespace {

using hub::core::JsonNode;

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned char cast keeps bytes above 127 from reaching tolower as negative values, which
    // is undefined.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

Release release_of(const JsonNode* object) {
    Release r;
    // Missing or wrongly typed members give build 0 and empty texts, so such a release is never
    // newer than the running build.
    r.build = hub::core::json_get_int(object, "build", 0);
    r.sha256 = std::string(hub::core::json_get_string(object, "exe_sha256", ""));
    r.url = std::string(hub::core::json_get_string(object, "update_exe_url", ""));
    return r;
}

bool newer_with_digest(const Release& r) { return r.build > kRunningBuild && valid_digest(r.sha256); }

// "scheme://host:port" in lower case with the default port filled in; nothing for a URL without
// an http(s) scheme or a host.
std::optional<std::string> origin_of(std::string_view url) {
    std::string_view scheme;
    std::string_view port = "";
    for (std::string_view s : {"http://", "https://"}) {
        if (hub::core::starts_with_ascii_nocase(url, s)) scheme = s;
    }
    if (scheme.empty()) return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    // With no "/", "?" or "#", end is npos and the authority is the whole rest.
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos || authority.find('\\') != std::string_view::npos) {
        return std::nullopt;  // credentials or a path separator in the host: no origin to trust
    }
    const std::size_t colon = authority.rfind(':');
    std::string_view host = authority;
    if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    if (port.empty()) port = scheme.size() == 8 ? "443" : "80";
    return lower(scheme) + lower(host) + ":" + std::string(port);
}

}  // namespace

bool valid_digest(std::string_view digest) {
    if (digest.size() != 64) return false;
    for (const char c : digest) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::optional<Release> manifest_release(const JsonNode* answer) {
    if (!hub::service::answer_ok(answer)) return std::nullopt;
    const JsonNode* windows = hub::core::json_lookup(answer, "windows");
    if (!windows || !windows->is_object()) return std::nullopt;
    return release_of(windows);
}

std::optional<Release> meta_release(const JsonNode* answer) {
    if (!hub::service::answer_ok(answer)) return std::nullopt;
    const JsonNode* windows = hub::core::json_lookup(answer, "windows");
    return release_of(windows && windows->is_object() ? windows : answer);
}

bool manifest_suffices(const std::optional<Release>& manifest) { return manifest && newer_with_digest(*manifest); }

CheckDecision decide_update(const std::optional<Release>& manifest, bool manifest_parsed,
                            const std::optional<Release>& meta, bool meta_parsed, const CheckContext& context) {
    CheckDecision d;
    std::optional<Release> candidate = manifest;
    // Meta is consulted only when the manifest lacks a newer build with a digest.
    if (!manifest_suffices(manifest) && meta) {
        const std::int64_t manifest_build = manifest ? manifest->build : 0;
        // An equal build replaces only a manifest release without a usable digest.
        const bool manifest_digest = manifest && valid_digest(manifest->sha256);
        // Meta wins with a digest and either a higher build, or an equal build where the
        // manifest's digest is unusable. Example: manifest 512 without a digest and meta 512 with
        // one picks meta; a missing manifest counts as build 0, so meta 511 with a digest wins.
        if (valid_digest(meta->sha256) &&
            (meta->build > manifest_build || (meta->build == manifest_build && manifest && !manifest_digest))) {
            candidate = meta;
        }
    }
    // Unreachable only when neither answer parsed; one parsed answer, even without a release,
    // leads to Latest or Download.
    if (!manifest_parsed && !meta_parsed) {
        d.outcome = CheckOutcome::Unreachable;
        d.text = std::string(update_text::kUnreachable);
        return d;
    }
    const bool usable = candidate && newer_with_digest(*candidate);
    const std::string digest = usable ? lower(candidate->sha256) : std::string();
    // A service announcing a build it serves as the running file would restart the hub forever;
    // a file that failed its check would be fetched again on every timer.
    const bool already_running = usable && !context.running_sha256.empty() && digest == lower(context.running_sha256);
    // A manual check ignores failed_digests and tries that digest once more.
    const bool failed_before = usable && !context.manual && context.failed_digests.count(digest) > 0;
    if (!usable || already_running || failed_before) {
        d.outcome = CheckOutcome::Latest;
        d.text = std::string(update_text::kLatest);
        return d;
    }
    d.outcome = CheckOutcome::Download;
    d.release = *candidate;
    return d;
}

std::string update_download_url(const Release& release, std::string_view service_base) {
    if (!release.url.empty()) return hub::core::cap_field(release.url, kUpdateUrlBytes);
    return std::string(service_base) + std::string(kUpdateExePath);
}

bool sends_token_to(std::string_view url, std::string_view service_base) {
    // "/x" is a service path; "//host/x" has no scheme, so origin_of gives nothing and the token
    // is withheld.
    if (url.starts_with("/") && !url.starts_with("//")) return true;
    const std::optional<std::string> target = origin_of(url);
    const std::optional<std::string> service = origin_of(service_base);
    // Both origins must parse: with a base URL lacking http(s), no absolute URL gets the token.
    return target && service && *target == *service;
}

bool update_file_matches(std::uint64_t size, std::string_view first_bytes, std::string_view sha256,
                         std::string_view announced) {
    // starts_with also fails when fewer than two first bytes were read.
    return size >= kMinUpdateBytes && first_bytes.starts_with("MZ") && valid_digest(announced) &&
           hub::core::equals_ascii_nocase(sha256, announced);
}

std::u16string restart_command_line(std::u16string_view exe_path, bool hidden) {
    std::u16string line = u"\"";
    line.append(exe_path).append(u"\" --updated");
    if (hidden) line.append(u" --minimized");
    // The limit applies after both flags: an overlong path gives an empty line rather than a cut
    // one.
    if (line.size() > 323) return {};
    return line;
}

std::u16string update_download_name(std::u16string_view exe_path, std::uint32_t tick) {
    std::u16string name(exe_path);
    name.append(u".upd.");
    const std::string digits = std::to_string(tick);
    // The tick is written in decimal; exe "C:\a\hub.exe" with tick 42 gives "C:\a\hub.exe.upd.42".
    name.append(digits.begin(), digits.end());
    return name;
}

std::u16string previous_program_name(std::u16string_view exe_path) {
    std::u16string name(exe_path);
    name.append(u".old");
    return name;
}

}  // namespace hub::support
