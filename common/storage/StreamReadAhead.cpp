// Reads the next stream of the package on a thread of its own while the caller writes the last one.
#include "common/storage/StreamReadAhead.h"

#include <process.h>

namespace Common {
namespace Storage {

namespace {

// A larger stream is read by the caller alone, so that no more than one large
// stream is in memory at a time.
const DWORD kReadAheadLimit = 8 * 1024 * 1024;

} // namespace

CStreamReadAhead::CStreamReadAhead(CPackedStorage& storage) : m_storage(storage) {}

CStreamReadAhead::~CStreamReadAhead()
{
    if (!m_thread.IsValid())
        return;
    m_lock.Lock();
    WaitUntilSettled();
    m_state = kStopping;
    m_pStream = nullptr;
    m_lock.Unlock();
    m_lock.WakeAll();
    WaitForSingleObject(m_thread.Get(), INFINITE);
}

void CStreamReadAhead::Start(const std::wstring& name)
{
    // The thread comes with the first stream asked for: a step of one file has
    // none to read ahead, and a thread costs every later change of the
    // process's memory map. Without it nothing is read ahead: Take gives null
    // and the caller reads each stream itself.
    if (!m_thread.IsValid() && !m_bNoThread) {
        const uintptr_t thread = _beginthreadex(nullptr, 0, &CStreamReadAhead::ThreadMain, this, 0, nullptr);
        if (thread != 0)
            m_thread.Reset(reinterpret_cast<HANDLE>(thread));
        m_bNoThread = thread == 0;
    }
    if (!m_thread.IsValid())
        return;
    // Copied before the lock is taken: nothing may raise while it is held.
    std::wstring asked = name;
    m_lock.Lock();
    WaitUntilSettled();
    m_strName.swap(asked);
    m_pStream = nullptr;
    m_state = kAsked;
    m_lock.Unlock();
    m_lock.WakeAll();
}

IStreamPtr CStreamReadAhead::Take(const std::wstring& name)
{
    IStreamPtr stream;
    if (!m_thread.IsValid())
        return stream;
    m_lock.Lock();
    WaitUntilSettled();
    if (m_state == kReady && m_strName == name)
        stream = m_pStream;
    m_pStream = nullptr;
    m_state = kIdle;
    m_lock.Unlock();
    return stream;
}

void CStreamReadAhead::WaitUntilSettled()
{
    while (m_state == kAsked)
        m_lock.Wait();
}

unsigned __stdcall CStreamReadAhead::ThreadMain(void* self)
{
    static_cast<CStreamReadAhead*>(self)->Run();
    return 0;
}

void CStreamReadAhead::Run()
{
    m_lock.Lock();
    for (;;) {
        while (m_state != kAsked && m_state != kStopping)
            m_lock.Wait();
        if (m_state == kStopping)
            break;
        // The name stays as it is while asked: only this thread moves on from
        // kAsked, and the others wait for it to.
        const std::wstring& name = m_strName;
        m_lock.Unlock();
        IStreamPtr stream;
        try {
            stream = m_storage.OpenStreamAhead(name, kReadAheadLimit);
        } catch (...) {
            // Nothing may leave the thread, and the caller waits for kReady:
            // it reads the stream itself.
            stream = nullptr;
        }
        m_lock.Lock();
        m_pStream = stream;
        m_state = kReady;
        m_lock.WakeAll();
    }
    m_lock.Unlock();
}

} // namespace Storage
} // namespace Common
