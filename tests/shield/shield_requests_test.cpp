// The shield's requests: each body byte for byte, the cuts that keep bodies valid JSON, security
// event summaries, and the answer's fields.
#include <gtest/gtest.h>

#include <string>

#include "hub/core/json.h"
#include "hub/core/text.h"
#include "hub/shield/shield_requests.h"

namespace {

using namespace hub::shield;

TEST(ShieldRequests, BodiesByteForByte) {
    AppStatusFields fields;
    fields.device_label = "Jo's \"Laptop\"";
    fields.level = 2;
    // The first two counters are reported together, 5 + 2 giving popups_blocked 7, while 1, 9 and
    // 3 map one to one.
    fields.counters = {5, 2, 1, 9, 3};
    fields.canary_status = canary_status(false, 2, true);
    fields.av_scan_completed = true;
    // Quotes in the device label are escaped, the version and build are fixed, and
    // av_scan_completed is written as 1 or 0.
    EXPECT_EQ(app_status_body(fields),
              R"({"action":"app_status","device_label":"Jo's \"Laptop\"","app_version":"5.4.1","app_build":510,)"
              R"("shield_level":2,"popups_blocked":7,"vulns_patched":1,"malware_quarantined":9,"ransomware_stopped":3,)"
              R"("canary_status":"armed","av_scan_completed":1})");
    fields.device_label.clear();
    fields.av_scan_completed = false;
    // An empty device label is replaced by Windows-PC.
    EXPECT_NE(app_status_body(fields).find(R"("device_label":"Windows-PC")"), std::string::npos);
    EXPECT_NE(app_status_body(fields).find(R"("av_scan_completed":0})"), std::string::npos);

    struct Case {
        RequestKind kind;
        const char* text;
        const char* summary;
        const char* body;
    };
    // Each kind puts text in its own member and only a security event uses summary, while a threat
    // feed body drops text, summary and label alike; newlines, tabs and backslashes come out
    // escaped.
    const Case cases[] = {
        {RequestKind::CheckScam, "Your parcel\nis held: pay \\ now", "",
         R"({"action":"check_scam","text":"Your parcel\nis held: pay \\ now","device_label":"PC-1"})"},
        {RequestKind::ReportBlockedTool, "anydesk.exe", "",
         R"({"action":"report_blocked_tool","tool_name":"anydesk.exe","device_label":"PC-1"})"},
        {RequestKind::ThreatFeed, "ignored", "ignored", R"({"action":"threat_feed"})"},
        {RequestKind::SecurityEvent, "RANSOMWARE_CANARY_TRIPPED", "tab\there",
         R"({"action":"report_security_event","event_type":"RANSOMWARE_CANARY_TRIPPED","summary":"tab\there","device_label":"PC-1"})"},
        {RequestKind::PanicCheck, "Requested Peace-of-Mind PC Check from Zazidur Irovedu Dod v5.0", "",
         R"({"action":"request_panic_check","note":"Requested Peace-of-Mind PC Check from Zazidur Irovedu Dod v5.0","device_label":"PC-1"})"},
        {RequestKind::CheckScam, "", "", R"({"action":"check_scam","text":"","device_label":"PC-1"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(request_body(c.kind, c.text, c.summary, "PC-1"), c.body);
    // The text is cut at its first NUL, and the empty label falls back to Windows-PC here as well.
    EXPECT_EQ(request_body(RequestKind::CheckScam, std::string_view("a\0b", 3), "", ""),
              R"({"action":"check_scam","text":"a","device_label":"Windows-PC"})")
        << "nothing after a NUL byte";
}

// The escaped text of member name in body, as it stands between its quotes.
std::string member_text(const std::string& body, const std::string& name) {
    const auto doc = hub::core::json_parse_document(body);
    // Gives <not JSON> when the body fails to parse or is not one complete object, and <missing>
    // when the member is absent.
    if (!doc || !hub::core::json_is_complete_object(body)) return "<not JSON>";
    return std::string(hub::core::json_get_string(&doc->root(), name, "<missing>"));
}

TEST(ShieldRequests, LongTextsAreCutBetweenCharactersAndEscapes) {
    struct Case {
        std::string text;
        std::size_t max_escaped;  // room of the escaped field
    };
    const std::string e_acute = "\xC3\xA9";
    std::string mixed;
    // mixed cycles through a quote, a two-byte character and the control byte 0x01, so a cut may
    // fall on a two-character quote escape, inside the character or on a six-character escape.
    for (int i = 0; i < 3000; ++i) mixed += (i % 3 == 0) ? "\"" : (i % 3 == 1 ? e_acute : "\x01");
    const Case cases[] = {
        {std::string(10'000, 'a'), 8191},
        {std::string(5'000, '"'), 8191},
        {mixed, 8191},
        {std::string(4'000, '\x1F'), 8191},
    };
    for (const Case& c : cases) {
        for (const RequestKind kind : {RequestKind::CheckScam, RequestKind::SecurityEvent}) {
            // A label of 300 backslashes escapes to 600 characters, past its 255-character room,
            // so every body cuts the label as well.
            const std::string body = request_body(kind, c.text, c.text, std::string(300, '\\'));
            SCOPED_TRACE(body.substr(0, 60));
            EXPECT_LE(body.size(), 12'287u);
            const std::string text = member_text(body, kind == RequestKind::CheckScam ? "text" : "event_type");
            EXPECT_TRUE(hub::core::is_valid_utf8(text));
            // Whatever the cut, the kept text must be valid UTF-8 and a prefix of the input.
            EXPECT_TRUE(c.text.starts_with(text)) << "a prefix of the text, nothing else";
            // The escaped field must fit in 8191 characters while the raw text keeps at most 4095
            // bytes.
            EXPECT_LE(hub::core::json_escape(text).size(), c.max_escaped);
            EXPECT_LE(text.size(), 4095u) << "the request keeps 4095 bytes of text";
            EXPECT_LE(hub::core::json_escape(member_text(body, "device_label")).size(), 255u);
            if (kind == RequestKind::SecurityEvent) {
                // A security event's summary has its own limits: 767 raw bytes and 1535 escaped
                // characters.
                const std::string summary = member_text(body, "summary");
                EXPECT_TRUE(c.text.starts_with(summary));
                EXPECT_LE(summary.size(), 767u);
                EXPECT_LE(hub::core::json_escape(summary).size(), 1535u);
            }
        }
    }
    // The tool name of a blocked-tool report keeps 95 bytes.
    EXPECT_EQ(member_text(request_body(RequestKind::ReportBlockedTool, std::string(200, 'x'), "", ""), "tool_name"),
              std::string(95, 'x'));
}

TEST(ShieldRequests, EscapeFieldFollowsTheProjectEscape) {
    // Texts with every escape kind; each size from 0 to 47 is tried, so escape_field is compared
    // with json_escape at each cut of these ASCII texts.
    const std::string texts[] = {std::string(40, 'a'), "a\"b\\c\nd\re\tf\x01g" + std::string(20, 'h'),
                                 "plain \"quoted\" text that runs on"};
    for (const std::string& text : texts) {
        for (std::size_t size = 0; size < 48; ++size) {
            EXPECT_EQ(escape_field(text, size), hub::core::json_escape(text, size)) << text << " in " << size;
        }
    }
    // Where the project's escape would split a character, the field stops before it.
    const std::string accents = std::string(5, 'a') + "\xC3\xA9\xC3\xA9";
    EXPECT_EQ(escape_field(accents, 14), "aaaaa\xC3\xA9");
    EXPECT_EQ(escape_field(accents, 13), "aaaaa");
}

TEST(ShieldRequests, OnlyReportsAndEventsPostNoAnswer) {
    EXPECT_TRUE(posts_answer(RequestKind::AppStatus));
    EXPECT_TRUE(posts_answer(RequestKind::CheckScam));
    EXPECT_TRUE(posts_answer(RequestKind::ThreatFeed));
    EXPECT_TRUE(posts_answer(RequestKind::PanicCheck));
    EXPECT_FALSE(posts_answer(RequestKind::ReportBlockedTool));
    EXPECT_FALSE(posts_answer(RequestKind::SecurityEvent));
}

TEST(ShieldRequests, QuarantineEventNamesTheFileNotItsFolder) {
    // The name is what follows the last backslash or slash; a bare file name stays whole, and a
    // path ending in a separator gives an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Users\\Joanna Smith\\Downloads\\invoice.pdf.exe", "invoice.pdf.exe"},
        {"C:/Users/Joanna Smith/Downloads/x.scr", "x.scr"},
        {"eicar.com", "eicar.com"},
        {"C:\\Users\\Joanna Smith\\", ""},
    };
    for (const auto& [file, name] : cases) {
        EXPECT_EQ(quarantined_summary(file, "Trojan.ZeroDay.SHA256"),
                  std::string("Quarantined malicious file '") + name + "' (Trojan.ZeroDay.SHA256) into Unified Quarantine Vault");
    }
    // A 2000-byte path and a 500-byte threat name still give at most 767 bytes with the closing
    // text whole, so the cut falls before it.
    const std::string summary = quarantined_summary(std::string(2000, 'n'), std::string(500, 't'));
    EXPECT_LE(summary.size(), 767u);
    EXPECT_TRUE(summary.ends_with(") into Unified Quarantine Vault"));
}

ShieldAnswer answer_of(const char* json, RequestKind kind = RequestKind::AppStatus) {
    const auto doc = hub::core::json_parse_document(json);
    // A body that does not parse reaches read_answer as a null root.
    return read_answer(kind, doc ? &doc->root() : nullptr);
}

TEST(ShieldRequests, AnswerFields) {
    // Fields are read leniently: risk_score "87" as 87 and run_remote_clean 1 and
    // run_remote_av_scan "true" as true, while message and extra are ignored since advice is
    // present.
    const ShieldAnswer full = answer_of(
        R"({"ok":true,"verdict":"HIGH RISK","risk_score":"87","headline":"Parcel scam","advice":"Do not pay.",)"
        R"("message":"ignored","enforced_shield_level":3,"run_remote_clean":1,"run_remote_av_scan":"true","extra":[1]})",
        RequestKind::CheckScam);
    // kind holds the request kind as a number: 4 for CheckScam here and 1 for the AppStatus
    // default below.
    EXPECT_EQ(full.kind, 4);
    EXPECT_TRUE(full.ok);
    EXPECT_EQ(full.verdict, "HIGH RISK");
    EXPECT_EQ(full.risk_score, 87);
    EXPECT_EQ(full.headline, "Parcel scam");
    EXPECT_EQ(full.advice, "Do not pay.");
    EXPECT_EQ(full.enforced_level, 3);
    EXPECT_TRUE(full.remote_clean);
    EXPECT_TRUE(full.remote_scan);

    // A verdict that is not a string reads as empty, and a null advice falls back to message.
    const ShieldAnswer fallback = answer_of(R"({"ok":false,"verdict":7,"advice":null,"message":"Try later."})");
    EXPECT_FALSE(fallback.ok);
    EXPECT_EQ(fallback.verdict, "");
    EXPECT_EQ(fallback.advice, "Try later.");

    std::string long_headline;
    for (int i = 0; i < 200; ++i) long_headline += "\xF0\x9F\x9B\xA1";
    const ShieldAnswer cut = answer_of(("{\"verdict\":\"" + std::string(40, 'V') + "\",\"headline\":\"" + long_headline +
                                        "\",\"advice\":\"" + std::string(700, 'a') + "\"}").c_str());
    // Cut sizes: the verdict goes from 40 to 23 bytes and the advice from 700 to 639, while the
    // headline of 200 four-byte characters keeps 127 whole ones, 508 bytes.
    EXPECT_EQ(cut.verdict, std::string(23, 'V'));
    EXPECT_EQ(cut.headline.size(), 127u * 4) << "127 whole characters of two units";
    EXPECT_EQ(cut.advice, std::string(639, 'a'));

    // Numbers out of the int32 range saturate instead of wrapping onto a level.
    EXPECT_EQ(answer_of(R"({"enforced_shield_level":4294967298})").enforced_level, INT32_MAX);
    EXPECT_EQ(answer_of(R"({"risk_score":-99999999999})").risk_score, INT32_MIN);

    // A root that is not an object gives defaults: not ok, the requested kind and level 0.
    for (const char* nothing : {"[1,2]", "\"ok\"", "not json"}) {
        const ShieldAnswer empty = answer_of(nothing);
        EXPECT_FALSE(empty.ok) << nothing;
        EXPECT_EQ(empty.kind, 1);
        EXPECT_EQ(empty.enforced_level, 0);
    }
}

TEST(ShieldRequests, OnlyWholeAnswersCount) {
    const std::pair<std::string_view, bool> cases[] = {
        {R"({"ok":true,"threat_feed":{"scam_domains":["a.example"]}})", true},
        {"\xEF\xBB\xBF{\"ok\":true}\r\n", true},
        {R"({"ok":true,"threat_feed":{"scam_domains":["a.example")", false},
        {R"({"ok":true,"threat_feed":{"blocked_rmm_exes":[)", false},
        {R"({"ok":true,"enforced_shield_level":1)", false},
        {R"({"ok":true} trailing)", false},
        {"", false},
        {"[]", false},
    };
    for (const auto& [response, whole] : cases) EXPECT_EQ(answer_is_whole(response), whole) << response;
}

TEST(ShieldRequests, OnlyAnOkAppStatusAnswerMovesTheLevel) {
    ShieldAnswer answer = answer_of(R"({"ok":true,"enforced_shield_level":1,"run_remote_clean":true})");
    // With ok and enforced level 1 the decision takes level 1 and carries run_remote_clean, while
    // run_remote_scan stays false.
    const auto decided = decide_answer(0, true, answer);
    ASSERT_TRUE(decided);
    EXPECT_EQ(decided->level, 1);
    EXPECT_TRUE(decided->run_remote_clean);
    EXPECT_FALSE(decided->run_remote_scan);
    // An ok answer with no enforced level decides level 2 here.
    EXPECT_EQ(decide_answer(0, false, answer_of(R"({"ok":true})"))->level, 2);

    // An answer that is not ok, one to a request other than app_status, or no answer at all
    // decides nothing.
    EXPECT_FALSE(decide_answer(0, false, answer_of(R"({"ok":false,"enforced_shield_level":3})")));
    EXPECT_FALSE(decide_answer(0, false, answer_of(R"({"ok":true,"enforced_shield_level":3})", RequestKind::CheckScam)));
    EXPECT_FALSE(decide_answer(0, false, answer_of("")));

    const auto doc = hub::core::json_parse_document(R"({"ok":true,"threat_feed":{"scam_domains":[]}})");
    // answer_threat_feed gives the threat_feed member only when it is an object; an array or a
    // null root gives nullptr.
    EXPECT_NE(answer_threat_feed(&doc->root()), nullptr);
    const auto not_object = hub::core::json_parse_document(R"({"threat_feed":[]})");
    EXPECT_EQ(answer_threat_feed(&not_object->root()), nullptr);
    EXPECT_EQ(answer_threat_feed(nullptr), nullptr);
}

TEST(ShieldRequests, PeaceOfMindTexts) {
    // true gives the sent text and false the fallback text, the two the hub's box shows.
    EXPECT_EQ(panic_check_result_text(true), kPanicCheckSentText);
    EXPECT_EQ(panic_check_result_text(false), kPanicCheckFallbackText);
    EXPECT_EQ(request_body(RequestKind::PanicCheck, kPanicCheckNote, "", "PC"),
              std::string(R"({"action":"request_panic_check","note":")") + std::string(kPanicCheckNote) +
                  R"(","device_label":"PC"})");
}

}  // namespace
