// Self-update without the network or the file system: what the release answers say, which build
// (if any) to fetch, where from and whether the sync token may go along, whether a downloaded
// file is the announced one, the texts, and the command line of the restart. update_win runs the
// requests, the download, the swap and the restart.
//
// Builds are whole numbers, never version texts ("1.10" is not below "1.9" here), and only a
// build above the one compiled in is fetched: never a downgrade.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "hub/core/json.h"

namespace hub::support {

inline constexpr std::int64_t kRunningBuild = 510;

namespace update_text {
inline constexpr std::string_view kChecking = "Checking for signed app updates...";
inline constexpr std::string_view kUnreachable = "Could not reach update server \u2014 running v5.4.1 \u2022 Build 510";
inline constexpr std::string_view kLatest = "You are running the latest signed version (v5.4.1 \u2022 Build 510).";
inline constexpr std::string_view kCaption = "Tovix Hub \u2014 Software Update";
}  // namespace update_text

inline constexpr std::string_view kManifestQuery = "action=app_release_manifest";
inline constexpr std::string_view kMetaPath = "/cloud_desktop.php?meta=1";
inline constexpr std::string_view kUpdateExePath = "/cloud_desktop.php?update_win_exe=1";
inline constexpr std::size_t kUpdateUrlBytes = 512;  // update_exe_url, with its terminator
inline constexpr std::uint64_t kMinUpdateBytes = 16'384;

// A release a source announces. Texts that are not strings count as empty.
struct Release {
    std::int64_t build = 0;
    std::string sha256;
    std::string url;
};

// A SHA-256 digest as the service writes it: exactly 64 hexadecimal digits, either case.
[[nodiscard]] bool valid_digest(std::string_view digest);

// The release of an "app_release_manifest" answer: "ok" true and an object "windows".
[[nodiscard]] std::optional<Release> manifest_release(const hub::core::JsonNode* answer);
// The release of a "meta" answer: "ok" true; the object "windows" when present, else the answer.
[[nodiscard]] std::optional<Release> meta_release(const hub::core::JsonNode* answer);

// Whether the manifest's release is enough on its own (newer than this build, with a digest):
// then the meta source is not asked.
[[nodiscard]] bool manifest_suffices(const std::optional<Release>& manifest);

// What this run of the hub knows when it checks.
struct CheckContext {
    bool manual = false;
    std::string running_sha256;             // of the running program file; empty when unknown
    std::set<std::string> failed_digests;   // digests whose download or check failed this run (lower case)
};

enum class CheckOutcome { Unreachable, Latest, Download };
struct CheckDecision {
    CheckOutcome outcome = CheckOutcome::Latest;
    Release release;   // for Download
    std::string text;  // for Unreachable and Latest (a manual check shows it)
};

// The choice between the two answers (nothing: no answer, or not JSON). A release whose digest is
// the running file's is what runs already; an automatic check does not fetch again a digest that
// failed this run (a manual check tries once more).
[[nodiscard]] CheckDecision decide_update(const std::optional<Release>& manifest, bool manifest_parsed,
                                          const std::optional<Release>& meta, bool meta_parsed,
                                          const CheckContext& context);

// Where the new build comes from: its own URL (cut to 511 bytes), else the service's.
[[nodiscard]] std::string update_download_url(const Release& release, std::string_view service_base);

// Whether a request to url may carry the sync token: a "/" path of the service, or a URL on the
// service base URL's own scheme, host and port.
[[nodiscard]] bool sends_token_to(std::string_view url, std::string_view service_base);

// Whether a downloaded file is the announced build: at least 16 KiB, an "MZ" image, and the
// announced digest (letter case aside).
[[nodiscard]] bool update_file_matches(std::uint64_t size, std::string_view first_bytes, std::string_view sha256,
                                       std::string_view announced);

// The restart's command line: "\"<exe>\" --updated", with " --minimized" for a hidden hub;
// empty when it would not fit 323 characters.
[[nodiscard]] std::u16string restart_command_line(std::u16string_view exe_path, bool hidden);

// The download's temporary name and the previous program's name beside the program.
[[nodiscard]] std::u16string update_download_name(std::u16string_view exe_path, std::uint32_t tick);
[[nodiscard]] std::u16string previous_program_name(std::u16string_view exe_path);

}  // namespace hub::support
