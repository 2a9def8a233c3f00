// A lock with a condition to wait for under it, on every system from Windows XP on.
#include "common/win32/ConditionLock.h"

#include "common/tools/CriticalSection.h"
#include "common/win32/NewerApi.h"

namespace Common {
namespace Win32 {

namespace {

using SlimLockFn = void(WINAPI*)(void**);
using SleepConditionFn = BOOL(WINAPI*)(void**, void**, DWORD, ULONG);
using WakeConditionFn = void(WINAPI*)(void**);

struct SSlimFunctions
{
    SlimLockFn acquire;
    SlimLockFn release;
    SleepConditionFn sleep;
    WakeConditionFn wakeAll;
};

// Null members where the system lacks them. Looked up once, whatever the test
// seam says: the seam decides for each lock as it is made.
SSlimFunctions FindSlimFunctions()
{
    SSlimFunctions found = {};
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr)
        return found;
    const auto find = [kernel](const char* name) { return reinterpret_cast<void*>(::GetProcAddress(kernel, name)); };
    found.acquire = reinterpret_cast<SlimLockFn>(find("AcquireSRWLockExclusive"));
    found.release = reinterpret_cast<SlimLockFn>(find("ReleaseSRWLockExclusive"));
    found.sleep = reinterpret_cast<SleepConditionFn>(find("SleepConditionVariableSRW"));
    found.wakeAll = reinterpret_cast<WakeConditionFn>(find("WakeAllConditionVariable"));
    return found;
}

const SSlimFunctions& Slim()
{
    static const SSlimFunctions s_functions = FindSlimFunctions();
    return s_functions;
}

} // namespace

CConditionLock::CConditionLock()
{
    const SSlimFunctions& slim = Slim();
    m_bSlim = !NewerFunctionsHidden() && slim.acquire != nullptr && slim.release != nullptr &&
              slim.sleep != nullptr && slim.wakeAll != nullptr;
    if (m_bSlim)
        return;
    Tools::InitializeCriticalSectionOrRaise(m_section);
    // Manual reset: one WakeAll releases every waiter of its round.
    m_woken.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

CConditionLock::~CConditionLock()
{
    if (m_bSlim)
        return;
    m_woken.Reset();
    ::DeleteCriticalSection(&m_section);
}

void CConditionLock::Lock()
{
    if (m_bSlim)
        Slim().acquire(&m_pSlimLock);
    else
        ::EnterCriticalSection(&m_section);
}

void CConditionLock::Unlock()
{
    if (m_bSlim)
        Slim().release(&m_pSlimLock);
    else
        ::LeaveCriticalSection(&m_section);
}

void CConditionLock::Wait()
{
    if (m_bSlim) {
        Slim().sleep(&m_pCondition, &m_pSlimLock, INFINITE, 0);
        return;
    }
    if (!m_woken.IsValid()) {
        ::LeaveCriticalSection(&m_section);
        ::Sleep(1);
        ::EnterCriticalSection(&m_section);
        return;
    }
    const unsigned round = m_nRound;
    ++m_nWaiters;
    for (;;) {
        ::LeaveCriticalSection(&m_section);
        ::WaitForSingleObject(m_woken.Get(), INFINITE);
        ::EnterCriticalSection(&m_section);
        // A later round's wake-up, not an earlier one this waiter came after.
        if (m_nToRelease > 0 && m_nRound != round)
            break;
        // The event is still set for the waiters of a round before this one: let
        // them run rather than spin.
        ::LeaveCriticalSection(&m_section);
        ::Sleep(0);
        ::EnterCriticalSection(&m_section);
    }
    --m_nWaiters;
    if (--m_nToRelease == 0)
        ::ResetEvent(m_woken.Get());
}

void CConditionLock::WakeAll()
{
    if (m_bSlim) {
        Slim().wakeAll(&m_pCondition);
        return;
    }
    ::EnterCriticalSection(&m_section);
    if (m_nWaiters > 0 && m_woken.IsValid()) {
        m_nToRelease = m_nWaiters;
        ++m_nRound;
        ::SetEvent(m_woken.Get());
    }
    ::LeaveCriticalSection(&m_section);
}

} // namespace Win32
} // namespace Common
