// Reads the streams of a checked, read-only package straight from its bytes.
#include "common/storage/CompoundReader.h"

#include "common/storage/CompoundFormat.h"
#include "common/tools/ComError.h"

#include <algorithm>
#include <utility>

namespace Common {
namespace OLETools {

using namespace Cfb;
using Tools::ThrowComError;

namespace {

// A name field holds 32 UTF-16 units, terminator included.
const DWORD kNameChars = 32;

bool IsPlainAscii(const std::wstring& name)
{
    // Any unit of 0x80 or above makes the name one that this reader leaves to the platform.
    return std::all_of(name.begin(), name.end(), [](wchar_t c) { return c < 0x80; });
}

// The platform's order of names: the shorter first, then by upper-case letters.
// On plain ASCII names its upper case is this one.
std::wstring UpperAscii(const std::wstring& name)
{
    // Only a to z are folded; every other character is kept as it is.
    std::wstring upper = name;
    for (wchar_t& c : upper) {
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return upper;
}

bool Precedes(const std::wstring& upperFirst, const std::wstring& upperSecond)
{
    // For example, "ZZ" precedes "AAA" because it is shorter, whatever its letters.
    if (upperFirst.size() != upperSecond.size())
        return upperFirst.size() < upperSecond.size();
    return upperFirst < upperSecond;
}

} // namespace

CCompoundReader::CCompoundReader(SCompoundLayout&& layout) : m_layout(std::move(layout))
{
    m_nEntries = static_cast<DWORD>(m_layout.directory.size() / kEntrySize);
}

const BYTE* CCompoundReader::Entry(DWORD entry) const
{
    return &m_layout.directory[static_cast<size_t>(entry) * kEntrySize];
}

bool CCompoundReader::EntryName(DWORD entry, std::wstring& name) const
{
    const BYTE* raw = Entry(entry);
    name.clear();
    // A name ends at its first null unit; one that fills all 32 units without a null is refused.
    for (DWORD i = 0; i < kNameChars; ++i) {
        const wchar_t c = static_cast<wchar_t>(Word(raw + i * 2));
        if (c == L'\0')
            return true;
        name += c;
    }
    return false; // no terminator: the platform would read on past the name
}

const CCompoundReader::SIndex& CCompoundReader::IndexOf(DWORD storage)
{
    // An index is built once for each storage, and a failed one (usable false) is cached as well.
    auto found = m_indexes.find(storage);
    if (found != m_indexes.end())
        return found->second;
    // The entry is inserted before it is filled. References into a std::map stay valid, so the
    // returned reference remains good while later storages are indexed.
    SIndex& index = m_indexes[storage];

    // The tree in order, which must be the search order for a lookup by name to
    // find what the platform's walk finds.
    std::vector<DWORD> pending;
    std::wstring previous;
    bool first = true;
    DWORD visited = 0;
    DWORD node = Dword(Entry(storage) + kEntryChild);
    // Iterative in-order walk: go left while pushing each node, pop and visit it, then go right.
    while (node != kNoStream || !pending.empty()) {
        while (node != kNoStream) {
            // A link outside the directory, or more visits than there are entries, leaves the
            // index unusable.
            if (node >= m_nEntries || ++visited > m_nEntries)
                return index;
            pending.push_back(node);
            node = Dword(Entry(node) + kEntryLeft);
        }
        node = pending.back();
        pending.pop_back();
        std::wstring name;
        if (!EntryName(node, name) || !IsPlainAscii(name))
            return index;
        const std::wstring upper = UpperAscii(name);
        // Each name must strictly follow the one before. With "b" followed by "A", "A" does not
        // follow "B", so the index is dropped; a duplicate is dropped the same way.
        if (!first && !Precedes(previous, upper))
            return index;
        // Keys are upper case, so a lookup ignores case for ASCII names just as the tree order
        // does.
        index.children.emplace(upper, node);
        index.order.push_back(node);
        previous = upper;
        first = false;
        node = Dword(Entry(node) + kEntryRight);
    }
    // The index becomes usable only once the whole tree has been visited without a failure.
    index.usable = true;
    return index;
}

CCompoundReader::EFound CCompoundReader::FindChild(DWORD storage, const std::wstring& name, DWORD& child)
{
    // A name outside ASCII is never looked up here, even in a usable index.
    if (!IsPlainAscii(name))
        return kAskPlatform;
    const SIndex& index = IndexOf(storage);
    if (!index.usable)
        return kAskPlatform;
    const auto found = index.children.find(UpperAscii(name));
    if (found == index.children.end())
        return kNotFound;
    child = found->second;
    return kFound;
}

CCompoundReader::EFound CCompoundReader::FindStorage(const std::vector<std::wstring>& storages, DWORD& storage)
{
    // With no directory entries nothing can be found here.
    if (m_nEntries == 0)
        return kAskPlatform;
    // Entry 0 is the root storage, so an empty path yields the root.
    DWORD parent = 0;
    for (const std::wstring& name : storages) {
        DWORD child = 0;
        const EFound found = FindChild(parent, name, child);
        if (found != kFound)
            return found;
        // A stream met where a storage is named fails as not found.
        if (Entry(child)[kEntryType] != EntryStorage)
            return kNotFound;
        parent = child;
    }
    storage = parent;
    return kFound;
}

CCompoundReader::EFound CCompoundReader::FindStream(const std::vector<std::wstring>& storages, const std::wstring& name,
                                                    DWORD& entry)
{
    DWORD parent = 0;
    EFound found = FindStorage(storages, parent);
    if (found != kFound)
        return found;
    DWORD child = 0;
    found = FindChild(parent, name, child);
    if (found != kFound)
        return found;
    // A storage carrying the stream's name also counts as not found.
    if (Entry(child)[kEntryType] != EntryStream)
        return kNotFound;
    entry = child;
    return kFound;
}

CCompoundReader::EFound CCompoundReader::Children(const std::vector<std::wstring>& storages,
                                                  std::vector<DWORD>& children)
{
    DWORD parent = 0;
    const EFound found = FindStorage(storages, parent);
    if (found != kFound)
        return found;
    const SIndex& index = IndexOf(parent);
    if (!index.usable)
        return kAskPlatform;
    children = index.order;
    return kFound;
}

// The check found the directory's tree free of loops: each storage is met once.
bool CCompoundReader::ServesAll()
{
    if (m_nEntries == 0)
        return false;
    // Every storage reachable from the root is indexed, depth first. A single unusable index makes
    // the answer false.
    std::vector<DWORD> pending{0};
    while (!pending.empty()) {
        const DWORD storage = pending.back();
        pending.pop_back();
        const SIndex& index = IndexOf(storage);
        if (!index.usable)
            return false;
        for (const DWORD child : index.order) {
            // Only storages are pushed; streams have no children to index.
            if (IsStorage(child))
                pending.push_back(child);
        }
    }
    return true;
}

bool CCompoundReader::IsStorage(DWORD entry) const
{
    return Entry(entry)[kEntryType] == EntryStorage;
}

std::wstring CCompoundReader::NameOf(DWORD entry) const
{
    std::wstring name;
    // When the name has no terminator, the 32 units read so far are returned.
    EntryName(entry, name);
    return name;
}

ULONGLONG CCompoundReader::StreamSize(DWORD entry) const
{
    const BYTE* raw = Entry(entry);
    // Version 3 files keep only the low 32 bits of a stream's size.
    if (!m_layout.version4)
        return Dword(raw + kEntrySize64);
    return (static_cast<ULONGLONG>(Dword(raw + kEntrySize64 + 4)) << 32) | Dword(raw + kEntrySize64);
}

void CCompoundReader::ReadStream(CImageReader& image, DWORD entry, BYTE* bytes, DWORD length) const
{
    if (length == 0)
        return;
    const DWORD sectorSize = 1u << m_layout.shift;
    std::vector<std::pair<ULONGLONG, DWORD>> runs;
    // Adjacent pieces are merged into one read. With 512-byte sectors, sectors 5 and 6 lie at 3072
    // and 3584, so they become a single run of 1024 bytes.
    auto addRun = [&runs](ULONGLONG offset, DWORD size) {
        if (!runs.empty() && runs.back().first + runs.back().second == offset)
            runs.back().second += size;
        else
            runs.emplace_back(offset, size);
    };

    DWORD sector = Dword(Entry(entry) + kEntryStart);
    DWORD done = 0;
    // The declared size picks the chain kind, as the check did, even when fewer bytes are asked
    // for.
    if (StreamSize(entry) < kMiniStreamCutoff) {
        // Mini sectors live in the mini stream, itself a chain of sectors; it is
        // read no further than the root entry's size.
        const ULONGLONG miniStreamSize = StreamSize(0);
        while (done < length) {
            // Every link is bounds-checked; a chain that ends before 'length' bytes throws here.
            if (sector >= m_layout.miniSectors || sector >= m_layout.miniFat.size())
                ThrowComError(STG_E_READFAULT);
            // With 512-byte sectors, mini sector 10 sits at byte 640 of the mini stream. That is
            // in its sector 1, at 128 bytes in, so the file offset is ((miniStream[1] + 1) << 9) +
            // 128.
            const ULONGLONG offset = static_cast<ULONGLONG>(sector) * kMiniSectorSize;
            // Only the final piece may be shorter than a mini sector.
            const DWORD size = std::min<DWORD>(kMiniSectorSize, length - done);
            const size_t big = static_cast<size_t>(offset >> m_layout.shift);
            if (big >= m_layout.miniStream.size() || offset + size > miniStreamSize)
                ThrowComError(STG_E_READFAULT);
            const ULONGLONG within = offset & (sectorSize - 1);
            addRun(((static_cast<ULONGLONG>(m_layout.miniStream[big]) + 1) << m_layout.shift) + within, size);
            done += size;
            sector = m_layout.miniFat[sector];
        }
    } else {
        while (done < length) {
            // A FAT sector number beyond the file or beyond the table throws before it is used.
            if (sector >= m_layout.fatSectors || sector >= m_layout.fat.size())
                ThrowComError(STG_E_READFAULT);
            const DWORD size = std::min(sectorSize, length - done);
            addRun((static_cast<ULONGLONG>(sector) + 1) << m_layout.shift, size);
            done += size;
            sector = m_layout.fat[sector];
        }
    }
    // The whole chain is mapped before anything is read, so a broken chain throws before any bytes
    // are written.
    ReadRuns(image, runs, bytes);
}

void CCompoundReader::ReadRuns(CImageReader& image, const std::vector<std::pair<ULONGLONG, DWORD>>& runs,
                               BYTE* bytes) const
{
    for (const auto& run : runs) {
        // Runs fill the buffer one after another, in the chain's order.
        if (!image.Read(run.first, bytes, run.second))
            ThrowComError(STG_E_READFAULT);
        bytes += run.second;
    }
}

} // namespace OLETools
} // namespace Common
