/*
 * Turns the shield's request data into JSON bodies and reads the service's answers back into plain
 * fields. Every text a body carries passes through up_to_nul, an optional cut to its field, and
 * escape_field, which sizes its cut by replaying the escape byte by byte. The filled template then
 * goes through capped_body. On the answer side, answer_is_whole decides whether a response is read
 * at all, read_answer copies its fields under their caps, and decide_answer turns an app_status
 * answer into what the shield should do.
 */
#include "hub/shield/shield_requests.h"

#include <algorithm>
#include <limits>

#include "hub/core/text.h"

namespace hub::shield {

namespace {

using hub::core::format_text;

// Bytes the project's escape writes for one source byte.
std::size_t escaped_size(unsigned char c) {
    // Quote, backslash and the three common whitespace controls escape as two bytes, and any other
    // byte below 0x20 takes six. Every other byte, UTF-8 lead and continuation bytes included, is
    // copied as one.
    if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t') return 2;
    return c < 0x20 ? 6 : 1;
}

// A request keeps its texts NUL-terminated: nothing after a NUL byte is sent.
std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

std::string escaped_label(std::string_view device_label) {
    // A label that is empty, or that starts with a NUL, is sent as kDefaultDeviceLabel.
    const std::string_view label = up_to_nul(device_label);
    return escape_field(label.empty() ? kDefaultDeviceLabel : label, kEscapedLabelBytes);
}

// The escaped text of a request field: cut to the field, then escaped into its room.
std::string escaped_request_text(std::string_view text, std::size_t field_bytes, std::size_t escaped_bytes) {
    return escape_field(hub::core::cap_field(up_to_nul(text), field_bytes), escaped_bytes);
}

std::int32_t to_int32(std::int64_t value) {
    // Saturates rather than wraps: 2^32 + 2 becomes INT32_MAX, not 2, and INT64_MIN becomes
    // INT32_MIN.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// The whole-body cap. The field caps keep every body far below it, so it never cuts into JSON.
std::string capped_body(std::string body) {
    if (body.size() >= kRequestBodyBytes) body = hub::core::cap_field(body, kRequestBodyBytes);
    return body;
}

}  // namespace

std::string escape_field(std::string_view text, std::size_t field_bytes) {
    // A zero-byte field holds nothing, not even room for a terminator.
    if (field_bytes == 0) return {};
    // Replay the escape's stopping rule to learn how many source bytes fit, then step back to the
    // start of a character the cut would split.
    std::size_t out = 0, taken = 0;
    for (const char ch : text) {
        const std::size_t n = escaped_size(static_cast<unsigned char>(ch));
        // Stops before an escape that would reach the last byte. With field_bytes 10 and
        // "abcdefgh", a, b and c fit (out 3); then 3 + 7 reaches 10 and the loop ends with taken
        // 3.
        if (out + n >= field_bytes) break;
        out += n;
        ++taken;
        if (out + 7 >= field_bytes) break;
    }
    // taken counts bytes and may end inside a multi-byte character, so the prefix length trims it
    // back to whole characters before escaping.
    return hub::core::json_escape(text.substr(0, hub::core::utf8_prefix_length(text, taken)));
}

std::string app_status_body(const AppStatusFields& fields) {
    const Counters& c = fields.counters;
    // canary_status gets a 32-byte field, and the popups figure is popups_and_adware of the
    // counters rather than a single counter.
    return capped_body(format_text(
        "{\"action\":\"app_status\",\"device_label\":\"%s\",\"app_version\":\"%s\",\"app_build\":%d,\"shield_level\":%d,"
        "\"popups_blocked\":%d,\"vulns_patched\":%d,\"malware_quarantined\":%d,\"ransomware_stopped\":%d,"
        "\"canary_status\":\"%s\",\"av_scan_completed\":%d}",
        escaped_label(fields.device_label).c_str(), std::string(kAppVersion).c_str(), static_cast<int>(kBuild),
        static_cast<int>(fields.level), static_cast<int>(popups_and_adware(c)), static_cast<int>(c.vulns_patched),
        static_cast<int>(c.malware_quarantined), static_cast<int>(c.ransomware_stopped),
        escape_field(fields.canary_status, 32).c_str(), fields.av_scan_completed ? 1 : 0));
}

std::string request_body(RequestKind kind, std::string_view text, std::string_view summary, std::string_view device_label) {
    // Label and text are escaped before the switch for every kind, though AppStatus and ThreatFeed
    // use neither.
    const std::string label = escaped_label(device_label);
    const std::string body_text = escaped_request_text(
        text, kind == RequestKind::ReportBlockedTool ? kBlockedToolNameBytes : kRequestTextBytes, kEscapedTextBytes);
    switch (kind) {
        case RequestKind::AppStatus: return {};
        case RequestKind::CheckScam:
            return capped_body(format_text("{\"action\":\"check_scam\",\"text\":\"%s\",\"device_label\":\"%s\"}",
                                           body_text.c_str(), label.c_str()));
        case RequestKind::ReportBlockedTool:
            return capped_body(format_text("{\"action\":\"report_blocked_tool\",\"tool_name\":\"%s\",\"device_label\":\"%s\"}",
                                           body_text.c_str(), label.c_str()));
        // The feed request is a fixed body with no label, and it does not pass through
        // capped_body.
        case RequestKind::ThreatFeed: return "{\"action\":\"threat_feed\"}";
        case RequestKind::SecurityEvent: {
            const std::string body_summary = escaped_request_text(summary, kRequestSummaryBytes, kEscapedSummaryBytes);
            return capped_body(format_text(
                "{\"action\":\"report_security_event\",\"event_type\":\"%s\",\"summary\":\"%s\",\"device_label\":\"%s\"}",
                body_text.c_str(), body_summary.c_str(), label.c_str()));
        }
        case RequestKind::PanicCheck:
            return capped_body(format_text("{\"action\":\"request_panic_check\",\"note\":\"%s\",\"device_label\":\"%s\"}",
                                           body_text.c_str(), label.c_str()));
    }
    return {};
}

// Blocked-tool reports and security events are sent for the service only; the answers of all other
// kinds reach the main window.
bool posts_answer(RequestKind kind) { return kind != RequestKind::ReportBlockedTool && kind != RequestKind::SecurityEvent; }

// The template has 62 fixed bytes, so with the name cut to 401 and the threat to 201 the summary
// is at most 664 bytes.
std::string quarantined_summary(std::string_view file, std::string_view threat) {
    // Either separator counts, so both C:\x\a.exe and /x/a.exe give a.exe; a name with neither is
    // used whole.
    const std::size_t slash = file.find_last_of("\\/");
    const std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
    // Both parts are cut so that the summary's own words always fit its 767 bytes.
    return format_text("Quarantined malicious file '%s' (%s) into Unified Quarantine Vault",
                       hub::core::cap_field(up_to_nul(name), 401).c_str(),
                       hub::core::cap_field(up_to_nul(threat), 201).c_str());
}

bool answer_is_whole(std::string_view response) { return hub::core::json_is_complete_object(response); }

ShieldAnswer read_answer(RequestKind kind, const hub::core::JsonNode* root) {
    using namespace hub::core;
    ShieldAnswer answer;
    // The kind is set before the root check, so even an unreadable answer says which request it
    // answers.
    answer.kind = static_cast<std::int32_t>(kind);
    if (!root || !root->is_object()) return answer;
    answer.ok = json_get_bool(root, "ok", 0) != 0;
    if (const JsonNode* verdict = json_lookup(root, "verdict"); verdict && verdict->is_string()) {
        answer.verdict = cap_field(verdict->text(), kVerdictBytes);
    }
    answer.risk_score = to_int32(json_get_int(root, "risk_score", 0));
    if (const JsonNode* headline = json_lookup(root, "headline"); headline && headline->is_string()) {
        // Capped in UTF-16 units rather than bytes, because the block holds this text as wide
        // characters.
        answer.headline = cap_utf16_units(headline->text(), kHeadlineUnits - 1);
    }
    const JsonNode* advice = json_lookup(root, "advice");
    // "message" is used only when "advice" is missing or not a string; a non-string "message"
    // leaves advice empty.
    if (!advice || !advice->is_string()) advice = json_lookup(root, "message");
    if (advice && advice->is_string()) answer.advice = cap_utf16_units(advice->text(), kAdviceUnits - 1);
    answer.enforced_level = to_int32(json_get_int(root, "enforced_shield_level", 0));
    answer.remote_clean = json_get_bool(root, "run_remote_clean", 0) != 0;
    answer.remote_scan = json_get_bool(root, "run_remote_av_scan", 0) != 0;
    return answer;
}

const hub::core::JsonNode* answer_threat_feed(const hub::core::JsonNode* root) {
    const hub::core::JsonNode* feed = hub::core::json_lookup(root, "threat_feed");
    return feed && feed->is_object() ? feed : nullptr;
}

std::optional<AnswerDecision> decide_answer(std::int32_t level, bool user_paused, const ShieldAnswer& answer) {
    // Any kind other than app_status, or ok false, gives no decision, so other answers never move
    // the level.
    if (answer.kind != static_cast<std::int32_t>(RequestKind::AppStatus) || !answer.ok) return std::nullopt;
    AnswerDecision decision;
    decision.level = level_after_answer(level, user_paused, answer.enforced_level);
    decision.run_remote_clean = answer.remote_clean;
    decision.run_remote_scan = answer.remote_scan;
    return decision;
}

}  // namespace hub::shield
