// A lock with a condition to wait for under it, on every system from Windows XP on.
#pragma once

#include "common/tools/ScopedHandle.h"

#include <windows.h>

namespace Common {
namespace Win32 {

// An exclusive lock and one condition to wait for while holding it: the slim
// reader/writer lock and condition variable where the system has them (Vista and
// later), a critical section and an event on Windows XP. Not recursive. A wait
// may end without a WakeAll, so waiters test their condition again in a loop.
class CConditionLock
{
public:
    CConditionLock();
    ~CConditionLock();
    CConditionLock(const CConditionLock&) = delete;
    CConditionLock& operator=(const CConditionLock&) = delete;

    void Lock();
    void Unlock();
    // With the lock held: releases it, waits for a WakeAll, takes it again.
    void Wait();
    // Wakes every thread waiting now; with or without the lock held.
    void WakeAll();

    // Which of the two the lock is (fixed at construction).
    bool IsSlim() const { return m_bSlim; }

private:
    bool m_bSlim;
    // The slim lock and condition variable (each one pointer, zero to start).
    void* m_pSlimLock = nullptr;
    void* m_pCondition = nullptr;
    // The stand-in: waiters of a round of WakeAll leave when its event is set; the
    // last of them resets it. Without the event, waits poll.
    CRITICAL_SECTION m_section;
    Tools::CScopedHandle m_woken;
    unsigned m_nWaiters = 0;
    unsigned m_nToRelease = 0;
    unsigned m_nRound = 0;
};

// Holds a CConditionLock for its lifetime.
class CConditionLockHold
{
public:
    explicit CConditionLockHold(CConditionLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CConditionLockHold() { m_lock.Unlock(); }
    CConditionLockHold(const CConditionLockHold&) = delete;
    CConditionLockHold& operator=(const CConditionLockHold&) = delete;

private:
    CConditionLock& m_lock;
};

} // namespace Win32
} // namespace Common
