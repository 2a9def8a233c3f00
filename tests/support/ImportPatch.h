// Puts a stand-in in place of a system function for the calls this program's own
// code makes through its import table, for as long as the object lives.
#pragma once

#include <windows.h>

#include <vector>

namespace TestSupport {

// Every import slot of the program that holds the function exported under
// 'name' by 'module' is made to hold 'replacement'; the destructor puts the
// function back. Calls the system makes inside its own DLLs are not seen.
class CImportPatch
{
public:
    CImportPatch(const wchar_t* module, const char* name, const void* replacement);
    ~CImportPatch();
    CImportPatch(const CImportPatch&) = delete;
    CImportPatch& operator=(const CImportPatch&) = delete;

    // The function itself, for the stand-in to call on.
    void* Original() const { return reinterpret_cast<void*>(m_original); }
    // How many slots took the stand-in: none means the test sees nothing.
    size_t Patched() const { return m_slots.size(); }

private:
    FARPROC m_original = nullptr;
    std::vector<FARPROC*> m_slots;
};

} // namespace TestSupport
