/*
 * Each lock is a function-local static, built on the first call. create_locks makes that first
 * call for all four in a fixed order, before other threads exist.
 */
#include "hub/core/locks_win.h"

namespace hub::core {

CriticalSection& state_lock() {
    static CriticalSection lock;
    return lock;
}

CriticalSection& sign_in_lock() {
    static CriticalSection lock;
    return lock;
}

CriticalSection& index_lock() {
    static CriticalSection lock;
    return lock;
}

CriticalSection& shield_lock() {
    static CriticalSection lock;
    return lock;
}

void create_locks() {
    (void)state_lock();
    (void)sign_in_lock();
    (void)index_lock();
    (void)shield_lock();
}

}  // namespace hub::core
