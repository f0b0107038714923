// The shield's requests to the service ("/fendrix_api.php"): the JSON body of each kind, the
// app_status report, the security events, the fields of an answer and the Peace-of-Mind texts.
// shield_service_win sends them, one worker per request.
//
// Bodies are fixed templates filled with escaped texts. Each text is cut to its field before it
// is escaped, and the escape is cut again to its own room; both cuts fall between whole UTF-8
// characters and whole escapes, so a body is always valid JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hub/core/json.h"
#include "hub/shield/shield_state.h"

namespace hub::shield {

inline constexpr std::string_view kShieldApiPath = "/fendrix_api.php";
inline constexpr std::string_view kShieldContentType = "application/json; charset=utf-8";

enum class RequestKind : std::int32_t {
    AppStatus = 1,
    CheckScam = 4,
    ReportBlockedTool = 6,
    ThreatFeed = 7,
    SecurityEvent = 8,
    PanicCheck = 9,
};

// Field sizes in bytes, terminator included: the request's own copies of its texts, and the
// room each escaped text and the whole body may take.
inline constexpr std::size_t kRequestTextBytes = 4096;
inline constexpr std::size_t kRequestSummaryBytes = 768;
inline constexpr std::size_t kEscapedLabelBytes = 256;
inline constexpr std::size_t kEscapedTextBytes = 8192;
inline constexpr std::size_t kEscapedSummaryBytes = 1536;
inline constexpr std::size_t kRequestBodyBytes = 12'288;
inline constexpr std::size_t kBlockedToolNameBytes = 96;  // report_blocked_tool's text, as the guard sends it

inline constexpr std::string_view kDefaultDeviceLabel = "Windows-PC";

// The escape of text as a field of field_bytes bytes holds it: at most field_bytes - 1 bytes,
// following the project's escape (which stops once fewer than 8 bytes would remain), never
// ending inside a UTF-8 character or an escape.
[[nodiscard]] std::string escape_field(std::string_view text, std::size_t field_bytes);

struct AppStatusFields {
    std::string device_label;  // UTF-8; empty sends "Windows-PC"
    std::int32_t level = 0;
    Counters counters;
    std::string_view canary_status = kCanaryPaused;
    bool av_scan_completed = false;  // the caller reads and clears the mark when it builds the body
};
[[nodiscard]] std::string app_status_body(const AppStatusFields& fields);

// The body of any other kind: text is the scam text (4), tool name (6), event type (8) or note (9);
// summary only counts for 8. ThreatFeed carries no device label. AppStatus gives "".
[[nodiscard]] std::string request_body(RequestKind kind, std::string_view text, std::string_view summary,
                                       std::string_view device_label);

// Whether the answer reaches the main window (not for blocked-tool reports and security events).
[[nodiscard]] bool posts_answer(RequestKind kind);

// Security events: the four event types and their fixed summaries.
inline constexpr std::string_view kEventMalwareQuarantined = "MALWARE_QUARANTINED";
inline constexpr std::string_view kEventRansomwareCanaryTripped = "RANSOMWARE_CANARY_TRIPPED";
inline constexpr std::string_view kEventScarewarePanicKilled = "SCAREWARE_PANIC_KILLED";
inline constexpr std::string_view kEventDefenderPuaHardened = "DEFENDER_PUA_HARDENED";
inline constexpr std::string_view kSummaryRansomwareCanaryTripped =
    "Anti-Ransomware Canary Honeypot tripped and contained unsigned drop-zone processes";
inline constexpr std::string_view kSummaryScarewarePanicKilled =
    "Emergency Scareware Panic Killer closed fake lock-screen tabs & reset crash-restore";
inline constexpr std::string_view kSummaryDefenderPuaHardened =
    "Enabled Microsoft Defender Kernel PUAProtection, NetworkProtection & Advanced Cloud Block";
// "Quarantined malicious file '%s' (%s) into Unified Quarantine Vault" with the file's name only:
// the folder (which holds the user's name) never leaves the PC. file may be a full path.
[[nodiscard]] std::string quarantined_summary(std::string_view file, std::string_view threat);

// The fields of an answer as the main window gets them (UTF-8, cut to the block's fields).
inline constexpr std::size_t kVerdictBytes = 24;
inline constexpr std::size_t kHeadlineUnits = 256;
inline constexpr std::size_t kAdviceUnits = 640;
struct ShieldAnswer {
    std::int32_t kind = 0;
    bool ok = false;
    std::string verdict;   // at most 23 bytes
    std::int32_t risk_score = 0;
    std::string headline;  // at most 255 UTF-16 units
    std::string advice;    // at most 639 UTF-16 units: "advice", else "message"
    std::int32_t enforced_level = 0;
    bool remote_clean = false;
    bool remote_scan = false;
};
// Whether a response counts as an answer at all: one whole JSON object (after a byte-order mark).
// The reader takes a response cut short as its first part, so a feed cut inside a list would
// shorten or empty it and a cut number could read as another level; such a response is treated
// as no answer.
[[nodiscard]] bool answer_is_whole(std::string_view response);
// Reads the answer's object; a missing or non-object root gives ok false and empty fields.
// Numbers beyond the int32 range saturate (an enforced level of 2^32 + 2 is no level 2).
[[nodiscard]] ShieldAnswer read_answer(RequestKind kind, const hub::core::JsonNode* root);
// The answer's "threat_feed" object, or nullptr when there is none.
[[nodiscard]] const hub::core::JsonNode* answer_threat_feed(const hub::core::JsonNode* root);

// What an app_status answer asks of the shield; nothing unless the kind is app_status and "ok"
// is true.
[[nodiscard]] std::optional<AnswerDecision> decide_answer(std::int32_t level, bool user_paused, const ShieldAnswer& answer);

// Peace-of-Mind check (control 1533).
inline constexpr std::string_view kPanicCheckNote = "Requested Peace-of-Mind PC Check from Zazidur Irovedu Dod v5.0";
inline constexpr std::string_view kPanicCheckSendingText =
    "Sending Peace-of-Mind Check request to Tovix Brackwell engineers...";
inline constexpr std::string_view kPanicCheckSentText =
    "\u2713 Peace-of-Mind Check sent to our Brackwell workshop queue! An engineer will review your PC telemetry shortly.";
inline constexpr std::string_view kPanicCheckFallbackText =
    "Request queued locally \u2014 you can also call our Brackwell team directly on 07700 900461.";
inline constexpr std::string_view kPanicCheckCaption = "Tovix Hub \u2014 Peace-of-Mind Check";
[[nodiscard]] constexpr std::string_view panic_check_result_text(bool ok) {
    return ok ? kPanicCheckSentText : kPanicCheckFallbackText;
}

}  // namespace hub::shield
