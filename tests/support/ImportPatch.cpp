// Import table patching for tests that count the system calls of the code.
#include "tests/support/ImportPatch.h"

namespace TestSupport {

namespace {

void Store(FARPROC* slot, FARPROC value)
{
    DWORD protection = 0;
    if (!::VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &protection))
        return;
    *slot = value;
    ::VirtualProtect(slot, sizeof(*slot), protection, &protection);
}

} // namespace

CImportPatch::CImportPatch(const wchar_t* module, const char* name, const void* replacement)
{
    const HMODULE exporter = ::GetModuleHandleW(module);
    m_original = exporter != nullptr ? ::GetProcAddress(exporter, name) : nullptr;
    if (m_original == nullptr)
        return;
    // The loader wrote the function's address into the slot of every module that
    // imports it by this name, forwarded or not: the slots are found by value.
    auto base = reinterpret_cast<BYTE*>(::GetModuleHandleW(nullptr));
    const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0)
        return;
    for (auto import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         import->Name != 0; ++import) {
        for (auto slot = reinterpret_cast<FARPROC*>(base + import->FirstThunk); *slot != nullptr; ++slot) {
            if (*slot == m_original)
                m_slots.push_back(slot);
        }
    }
    for (FARPROC* slot : m_slots)
        Store(slot, reinterpret_cast<FARPROC>(const_cast<void*>(replacement)));
}

CImportPatch::~CImportPatch()
{
    for (FARPROC* slot : m_slots)
        Store(slot, m_original);
}

} // namespace TestSupport
