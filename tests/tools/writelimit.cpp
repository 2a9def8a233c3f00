// writelimit TARGET FILES KIB [PER_FOLDER]: creates, writes and closes the files of
// one scripts/benchmark.sh shape below TARGET straight from memory, and prints the
// file count, the bytes written and its own time. The benchmark's limit: what
// writing the same files costs with no package, no reads and no unpacking.
// Exit code 0, 1 when a folder or file cannot be written, 2 for a wrong command line.
#include "common/tools/ScopedHandle.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using Common::Tools::CScopedHandle;

bool WriteOne(const std::wstring& path, const std::vector<BYTE>& data)
{
    CScopedHandle out(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.IsValid())
        return false;
    DWORD written = 0;
    return data.empty() ||
           (WriteFile(out.Get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
            written == data.size());
}

bool MakeFolder(const std::wstring& path)
{
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4 && argc != 5) {
        std::fputs("usage: writelimit TARGET FILES KIB [PER_FOLDER]\n", stderr);
        return 2;
    }
    const std::wstring target = argv[1];
    const unsigned long files = std::wcstoul(argv[2], nullptr, 10);
    const unsigned long kib = std::wcstoul(argv[3], nullptr, 10);
    const unsigned long perFolder = argc == 5 ? std::wcstoul(argv[4], nullptr, 10) : 0;

    // Bytes made before the clock starts; what they are does not change what
    // writing them costs.
    std::vector<BYTE> data(kib * 1024);
    unsigned int seed = 20240601;
    for (BYTE& byte : data) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<BYTE>(seed >> 16);
    }

    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!MakeFolder(target)) {
        std::fprintf(stderr, "writelimit: cannot make %ls (error %lu)\n", target.c_str(), GetLastError());
        return 1;
    }
    // The names and folders benchmark.sh gives the shape: even files are text,
    // odd ones random, in one folder of each kind or in folders of PER_FOLDER.
    std::wstring folder;
    unsigned long long bytes = 0;
    for (unsigned long i = 0; i < files; ++i) {
        const bool text = i % 2 == 0;
        wchar_t name[64];
        if (perFolder == 0)
            std::swprintf(name, 64, L"%ls", text ? L"text" : L"random");
        else
            std::swprintf(name, 64, L"%ls%03lu", text ? L"text" : L"random", (i / 2) / perFolder);
        const std::wstring next = target + L"\\" + name;
        if (next != folder && !MakeFolder(next)) {
            std::fprintf(stderr, "writelimit: cannot make %ls (error %lu)\n", next.c_str(), GetLastError());
            return 1;
        }
        folder = next;
        std::swprintf(name, 64, L"\\f%05lu.%ls", i, text ? L"txt" : L"bin");
        if (!WriteOne(folder + name, data)) {
            std::fprintf(stderr, "writelimit: cannot write %ls%ls (error %lu)\n", folder.c_str(), name, GetLastError());
            return 1;
        }
        bytes += data.size();
    }
    QueryPerformanceCounter(&end);
    std::printf("%lu files, %llu bytes, %.0f ms\n", files, bytes,
                1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart));
    return 0;
}
