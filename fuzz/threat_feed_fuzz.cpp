// libFuzzer target: any service answer through the threat-feed update, the answer's fields and
// the digest set. The lists keep their limits, every scam domain is a lower-case host name without
// the hub's own domain, no program to stop is part of Windows or carries a path, the digest set
// holds exactly the digests of the list, and the level-2 policy set built from the domains writes
// only host names into the block lists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "hub/core/json.h"
#include "hub/core/text.h"
#include "hub/shield/policy_set.h"
#include "hub/shield/shield_requests.h"
#include "hub/shield/threat_feed.h"

namespace {

using namespace hub::shield;

void check(bool ok) {
    if (!ok) std::abort();
}

bool host_name(std::string_view host) {
    if (host.empty() || host.size() > kScamDomainBytes || host.find('.') == std::string_view::npos) return false;
    if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) return false;
    for (const char c : host) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
    }
    return host.find(kOwnDomain) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto doc = hub::core::json_parse_document(text);
    if (answer_is_whole(text)) check(doc.has_value());
    const hub::core::JsonNode* root = doc ? &doc->root() : nullptr;

    const ShieldAnswer answer = read_answer(RequestKind::CheckScam, root);
    check(answer.verdict.size() < kVerdictBytes);
    check(hub::core::cap_utf16_units(answer.headline, kHeadlineUnits - 1) == answer.headline);
    check(hub::core::cap_utf16_units(answer.advice, kAdviceUnits - 1) == answer.advice);

    FeedLists lists;
    lists.tools = {"kept.exe"};
    lists.domains = {"kept.example"};
    (void)add_threat_digest(lists, *parse_digest(std::string(64, 'c')));
    const hub::core::JsonNode* feed = answer_threat_feed(root);
    (void)apply_threat_feed(feed ? feed : root, lists);

    check(lists.tools.size() <= kMaxBlockedTools);
    for (const std::string& tool : lists.tools) {
        check(blocked_tool_entry_ok(tool) && !is_windows_component(tool));
        check(tool.find_first_of("\\/:*?") == std::string::npos && tool.size() <= kBlockedToolChars);
    }
    check(lists.domains.size() <= kMaxScamDomains);
    for (const std::string& domain : lists.domains) check(host_name(domain));
    check(lists.hashes.size() <= kMaxThreatHashes || lists.hashes.size() == 1);
    check(lists.hash_set.size() == lists.hashes.size());
    for (const Digest& digest : lists.hashes) check(has_threat_digest(lists, digest));

    for (const PolicyEntry& entry : policy_set(2, lists.domains)) {
        if (!entry.value || entry.value->type != RegValue::Type::String) continue;
        if (entry.key.ends_with("URLBlocklist") && entry.name != "1" && entry.name != "2") check(host_name(entry.value->text));
    }

    // A small set filled from any array: never past its capacity, and it holds what it took.
    const hub::core::JsonNode* array = root && root->is_array() ? root : hub::core::json_lookup(feed, "malware_sha256");
    DigestSet set(7);
    std::vector<Digest> added;
    const std::size_t n = load_digests(array, set, 5, &added);
    check(n == added.size() && n <= 5 && set.size() == n);
    for (const Digest& digest : added) check(set.contains(digest));
    if (array && array->is_array()) {
        for (const hub::core::JsonNode& item : array->items()) {
            const auto digest = item.is_string() ? parse_digest(item.text()) : std::nullopt;
            if (digest && set.size() < 5) check(set.contains(*digest));
        }
    }
    return 0;
}
