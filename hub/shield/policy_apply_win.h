// Writes the registry policies of the shield's level. One lock serialises every writer (the UI
// thread, service workers after a feed) and the level is read inside it, so the last writer
// always writes the level that is current then.
#pragma once

#include <cstdint>

namespace hub::shield {

void apply_policy_set_current();
// The same when the current level (read inside the lock) is above floor.
void apply_policy_set_if_above(std::int32_t floor);

}  // namespace hub::shield
