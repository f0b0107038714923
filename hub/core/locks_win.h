// The hub's four process-wide locks, and the critical-section wrapper they use. A critical
// section may be entered again by the thread that holds it, which the settings rely on (loading
// a policy under the state lock reaches routines that take it again).
#pragma once

#include <windows.h>

namespace hub::core {

class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&section_); }
    ~CriticalSection() { DeleteCriticalSection(&section_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void enter() { EnterCriticalSection(&section_); }
    void leave() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

class Lock {
public:
    explicit Lock(CriticalSection& section) : section_(section) { section_.enter(); }
    ~Lock() { section_.leave(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CriticalSection& section_;
};

// Created on first use; start-up touches them first, in this order, before any thread starts.
CriticalSection& state_lock();    // the settings block
CriticalSection& sign_in_lock();  // the CSRF token of the code sign-in
CriticalSection& index_lock();    // the hash cache and local index
CriticalSection& shield_lock();   // the threat-feed lists
void create_locks();

}  // namespace hub::core
