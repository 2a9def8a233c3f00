// The package builder: a folder tree made into an install package.
#include "tools/cfsbuild/PackageBuilder.h"

#include "common/storage/CompFile.h"
#include "common/storage/PackedStorage.h"
#include "common/storage/RC4.h"
#include "common/storage/RootStateBits.h"
#include "common/tools/ScopedHandle.h"

#include <objbase.h>
#include <shlwapi.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace PackageTools {

namespace {

// A failure with the path it concerns: cfsbuild's message names the step and the
// path, which a _com_error has no room for.
struct SBuildError
{
    // The full text shown to the user: the step, the path and the HRESULT in hex.
    std::wstring message;
};

// The builder's pair of raise helpers, shaped as ThrowComError and ThrowIfFailed
// are: the step, the path and the code go into the message.
[[noreturn]] void ThrowBuildError(const std::wstring& what, const std::wstring& path, HRESULT hr)
{
    // Sixteen wide characters hold "0x", eight hex digits and the terminator. For example, E_FAIL
    // gives "0x80004005".
    wchar_t code[16];
    wsprintfW(code, L"0x%08X", static_cast<unsigned>(hr));
    throw SBuildError{what + L" " + path + L": " + code};
}

// This is the shape of every builder step. Any failing HRESULT becomes an SBuildError, which
// BuildPackage catches.
void ThrowIfFailed(HRESULT hr, const std::wstring& what, const std::wstring& path)
{
    if (FAILED(hr))
        ThrowBuildError(what, path, hr);
}

// Appends the word little-endian, low byte first. For example, 0x12345678 adds the bytes 78 56 34
// 12.
void AppendWord(std::vector<BYTE>& bytes, DWORD value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<BYTE>(value >> shift));
}

// Returns the whole file or throws. A file over the 2 GiB limit gets its own message with E_FAIL
// instead of a Win32 code.
std::vector<BYTE> ReadWholeFile(const std::wstring& path)
{
    std::vector<BYTE> bytes;
    const HRESULT hr = ReadFileBytes(path, bytes);
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE))
        ThrowBuildError(L"too large for a package stream:", path, E_FAIL);
    ThrowIfFailed(hr, L"cannot read", path);
    return bytes;
}

// The folder's entries, sorted so that a build is repeatable.
std::vector<WIN32_FIND_DATAW> FolderEntries(const std::wstring& folder)
{
    // FindFirstFileW fills 'data' with the first entry itself. That is why the loop tests
    // FindNextFileW only after handling that entry.
    std::vector<WIN32_FIND_DATAW> entries;
    WIN32_FIND_DATAW data;
    const Common::Tools::CFindHandle search(FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!search.IsValid())
        ThrowBuildError(L"cannot list", folder, HRESULT_FROM_WIN32(GetLastError()));
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            entries.push_back(data);
    } while (FindNextFileW(search.Get(), &data));
    // Names are compared ordinally and case-sensitively. Storages and streams are therefore
    // created in the same order on every run, whatever order the file system lists them in.
    std::sort(entries.begin(), entries.end(), [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
        return std::wstring(a.cFileName) < std::wstring(b.cFileName);
    });
    return entries;
}

// Walks a folder tree depth-first. Each folder becomes a child storage and each file becomes a
// stream, which is packed and/or ciphered as the options ask.
class CBuilder
{
public:
    // The cipher key is narrowed once here and reused for every stream.
    explicit CBuilder(const SBuildOptions& options)
        : m_options(options), m_key(Narrow(Common::OLETools::CCompFile::Key))
    {
    }

    // packagePath is the path below the root with a leading backslash, and is empty at the root.
    // For example, the folder docs gives "\docs", and its file manual.txt then gets the relative
    // path "docs\manual.txt". A file at the root gets just "a.txt".
    void AddFolder(IStorage* storage, const std::wstring& folder, const std::wstring& packagePath)
    {
        for (const WIN32_FIND_DATAW& entry : FolderEntries(folder)) {
            const std::wstring name = entry.cFileName;
            const std::wstring path = folder + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                IStorage* created = nullptr;
                const HRESULT hr = storage->CreateStorage(name.c_str(), Common::OLETools::kModeReadWrite, 0, 0, &created);
                // The smart pointer takes ownership without an AddRef. 'created' is therefore
                // released even when ThrowIfFailed throws on the next line, and AddFile does the
                // same for its stream.
                IStoragePtr child(created, false);
                ThrowIfFailed(hr, L"cannot make the storage for", path);
                AddFolder(child, path, packagePath + L"\\" + name);
            } else {
                AddFile(storage, path, name, packagePath.empty() ? name : packagePath.substr(1) + L"\\" + name);
            }
        }
    }

private:
    static std::string Narrow(const std::wstring& text)
    {
        // Each wchar_t is cut to its low byte.
        return std::string(text.begin(), text.end()); // the key is ASCII
    }

    // --pack outranks the wildcards. Without it, a stream is packed as soon as any --pack-only
    // pattern matches its relative path.
    bool ShouldPack(const std::wstring& relative) const
    {
        if (m_options.pack)
            return true;
        for (const std::wstring& pattern : m_options.packOnly)
            if (PathMatchSpecW(relative.c_str(), pattern.c_str()))
                return true;
        return false;
    }

    void AddFile(IStorage* storage, const std::wstring& path, const std::wstring& name, const std::wstring& relative)
    {
        // Packing comes before the cipher, so the RC4 transform covers the zlib data and its
        // trailer together.
        std::vector<BYTE> bytes = ReadWholeFile(path);
        if (ShouldPack(relative))
            bytes = PackBytes(bytes);
        if (m_options.cipher && !bytes.empty()) {
            // The transform reads one buffer and writes another, so the bytes are copied first.
            // Empty streams skip it.
            std::vector<BYTE> plain = bytes;
            Common::Storage::RC4Transform(reinterpret_cast<const BYTE*>(m_key.data()), static_cast<DWORD>(m_key.size()),
                                          plain.data(), static_cast<DWORD>(plain.size()), bytes.data(),
                                          static_cast<DWORD>(bytes.size()));
        }
        IStream* created = nullptr;
        const HRESULT hr = storage->CreateStream(name.c_str(), Common::OLETools::kModeReadWrite, 0, 0, &created);
        IStreamPtr stream(created, false);
        ThrowIfFailed(hr, L"cannot make the stream for", path);
        // An empty file still gets its stream; it just holds no bytes.
        if (bytes.empty())
            return;
        ULONG written = 0;
        ThrowIfFailed(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), L"cannot write", path);
        // A short write has no error code of its own, so it is reported as a full medium.
        if (written != bytes.size())
            ThrowBuildError(L"cannot write", path, STG_E_MEDIUMFULL);
    }

    SBuildOptions m_options;
    std::string m_key;
};

} // namespace

HRESULT ReadFileBytes(const std::wstring& path, std::vector<BYTE>& bytes)
{
    bytes.clear();
    // FILE_SHARE_READ lets other readers keep the file open while it is read here.
    Common::Tools::CScopedHandle file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    if (!file.IsValid() || !GetFileSizeEx(file.Get(), &size))
        return HRESULT_FROM_WIN32(GetLastError());
    // This limit keeps the size within the DWORD of the single ReadFile call below.
    if (size.QuadPart > 0x7FFFFFFF)
        return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    // The file is read in one call, and a short read counts as a failure. An empty file skips the
    // read and returns S_OK with no bytes.
    if (!bytes.empty() && (!ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                           read != bytes.size()))
        return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
}

std::vector<BYTE> PackBytes(const std::vector<BYTE>& plain)
{
    // compressBound gives the worst-case size. compress2 then sets 'length' to the real size, and
    // the buffer is cut to that size.
    uLongf length = compressBound(static_cast<uLong>(plain.size()));
    std::vector<BYTE> packed(length);
    if (compress2(packed.data(), &length, plain.data(), static_cast<uLong>(plain.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("compress2 failed");
    packed.resize(length);
    // The trailer is three little-endian words, 12 bytes in all. The Adler-32 covers the zlib data
    // and the first two words. For example, 100 bytes that pack to 40 become 52.
    AppendWord(packed, Common::Storage::kPackedMagic);
    AppendWord(packed, static_cast<DWORD>(plain.size()));
    AppendWord(packed, adler32(1, packed.data(), static_cast<uInt>(packed.size())));
    return packed;
}

bool BuildPackage(const std::wstring& folder, const std::wstring& package, const SBuildOptions& options,
                  std::wstring& error)
{
    try {
        // The folder is checked before the package file is created.
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            ThrowBuildError(L"not a folder:", folder, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
        {
            // This block ends root's lifetime, so the compound file is released before
            // WriteRootStateBits works on it by its path.
            IStorage* created = nullptr;
            // STGM_CREATE replaces an existing package file.
            const HRESULT hr = StgCreateDocfile(package.c_str(), STGM_CREATE | Common::OLETools::kModeReadWrite, 0, &created);
            IStoragePtr root(created, false);
            ThrowIfFailed(hr, L"cannot create", package);
            CBuilder(options).AddFolder(root, folder, L"");
            // Mask 1 with value 1 sets only state bit 0, which marks the streams as ciphered.
            if (options.cipher)
                ThrowIfFailed(root->SetStateBits(1, 1), L"cannot mark", package);
            ThrowIfFailed(root->Commit(STGC_DEFAULT), L"cannot commit", package);
        }
        // The platform may not keep the bit on disk: write it where it belongs.
        if (options.cipher && !Common::OLETools::WriteRootStateBits(package, 1))
            ThrowBuildError(L"cannot mark", package, E_FAIL);
        return true;
    } catch (const SBuildError& failure) {
        // Both kinds of failure end here. The text of a std::exception is widened byte by byte.
        error = failure.message;
    } catch (const std::exception& failure) {
        const std::string what = failure.what();
        error = std::wstring(what.begin(), what.end());
    }
    // Every failure deletes whatever is at the package path. This includes failures before the
    // package was created, such as a missing folder.
    DeleteFileW(package.c_str());
    return false;
}

} // namespace PackageTools
