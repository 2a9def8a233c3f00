// Streams for tests: an IStream whose operations a test shapes, and a memory
// stream written with given bytes.
#pragma once

#include "common/tools/ComSupport.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

namespace TestSupport {

// An IStream for tests to shape: every operation fails with E_NOTIMPL until a
// subclass gives it a body. Made with new; the last Release deletes it.
class CFakeStream : public IStream
{
public:
    virtual ~CFakeStream() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IStream || iid == IID_ISequentialStream) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRefs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG refs = --m_nRefs;
        if (refs == 0)
            delete this;
        return refs;
    }

    HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    ULONG m_nRefs = 1;
};

// A memory stream holding the bytes, left at its end as writing leaves it.
inline IStreamPtr WrittenStream(const void* bytes, size_t size)
{
    IStream* raw = nullptr;
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &raw));
    IStreamPtr stream(raw, false);
    ULONG written = 0;
    if (size != 0) {
        EXPECT_EQ(S_OK, stream->Write(bytes, static_cast<ULONG>(size), &written));
    }
    return stream;
}
inline IStreamPtr WrittenStream(const std::string& bytes)
{
    return WrittenStream(bytes.data(), bytes.size());
}
inline IStreamPtr WrittenStream(const std::vector<BYTE>& bytes)
{
    return WrittenStream(bytes.data(), bytes.size());
}

} // namespace TestSupport
