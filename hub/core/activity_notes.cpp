/*
 * Keeps one process-wide store, built on first use, where lines either go straight to the
 * installed sink or wait until set_activity_sink installs one; all three functions take its mutex.
 */
#include "hub/core/activity_notes.h"

#include <mutex>

namespace hub::core {

namespace {

struct Notes {
    std::mutex mutex;
    std::function<void(std::string_view)> sink;
    std::vector<std::string> waiting;
};

Notes& notes() {
    static Notes n;
    return n;
}

}  // namespace

void note_activity(std::string_view line) {
    if (line.empty()) return;
    Notes& n = notes();
    std::lock_guard<std::mutex> guard(n.mutex);
    if (n.sink) {
        // The sink runs while the mutex is held, so it must not call back into these functions.
        n.sink(line);
    } else if (n.waiting.size() < kMaxWaitingNotes) {
        n.waiting.emplace_back(line);
    }
}

void set_activity_sink(std::function<void(std::string_view)> sink) {
    Notes& n = notes();
    std::lock_guard<std::mutex> guard(n.mutex);
    n.sink = std::move(sink);
    if (!n.sink) return;
    for (const std::string& line : n.waiting) n.sink(line);
    n.waiting.clear();
}

std::vector<std::string> waiting_notes() {
    Notes& n = notes();
    std::lock_guard<std::mutex> guard(n.mutex);
    return n.waiting;
}

}  // namespace hub::core
