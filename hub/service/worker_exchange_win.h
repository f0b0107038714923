// What the service's workers share: busy flags, a job on a thread of its own, and one exchange
// with the service kept whole (its text, and its JSON when it was JSON) so the pure answer rules
// can tell "no answer" from "not JSON".
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hub/core/json.h"
#include "hub/core/text_win.h"
#include "hub/service/sign_in.h"
#include "hub/service/transport_win.h"

namespace hub::service {

// Takes a busy flag: 0 -> 1, false when it was taken.
inline bool take_busy(std::atomic<std::int32_t>& flag) {
    std::int32_t idle = 0;
    return flag.compare_exchange_strong(idle, 1);
}

// Runs job on a new thread (it owns the job); false when no thread could be created.
template <typename Job>
bool run_job_on_thread(std::unique_ptr<Job> job) {
    const auto entry = [](LPVOID p) -> DWORD {
        std::unique_ptr<Job> owned(static_cast<Job*>(p));
        (*owned)();
        return 0;
    };
    const HANDLE thread = CreateThread(nullptr, 0, entry, job.get(), 0, nullptr);
    if (!thread) return false;
    job.release();
    CloseHandle(thread);
    return true;
}

// As above, holding a busy flag the job gives back; on failure the flag is given back here.
template <typename Job>
bool run_on_thread(std::atomic<std::int32_t>& busy, std::unique_ptr<Job> job) {
    if (run_job_on_thread(std::move(job))) return true;
    busy.exchange(0);
    return false;
}

struct Exchange {
    std::optional<std::string> text;
    std::optional<hub::core::JsonDocument> doc;
    std::int32_t status = 0;
    [[nodiscard]] Reply reply() const {
        return Reply{text.has_value(), (doc && doc->root().is_object()) ? &doc->root() : nullptr};
    }
    [[nodiscard]] const hub::core::JsonNode* json() const { return doc ? &doc->root() : nullptr; }
};

inline Exchange answer_of(std::optional<std::string> text) {
    Exchange e;
    e.text = std::move(text);
    if (e.text) e.doc = hub::core::json_parse_document(*e.text);
    return e;
}

// A JSON API call with the given bearer token: a body makes it a POST of application/json.
inline Exchange call_api(std::string_view query, std::optional<std::string_view> json_body, std::string_view bearer) {
    const std::wstring json_type = hub::core::utf8_to_wide(kJsonContentType);
    Exchange e;
    Request request;
    request.verb = json_body ? L"POST" : L"GET";
    request.url = query;
    request.body = json_body;
    if (json_body) request.content_type = json_type;
    request.bearer = bearer;
    request.status = &e.status;
    e.text = send_request(request);
    if (e.text) e.doc = hub::core::json_parse_document(*e.text);
    return e;
}

}  // namespace hub::service
