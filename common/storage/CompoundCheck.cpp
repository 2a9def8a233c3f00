// Checks a compound file's structure before it is opened.
#include "common/storage/CompoundCheck.h"

#include "common/storage/CompoundFormat.h"

#include <cstring>
#include <vector>

namespace Common {
namespace OLETools {

namespace {

using namespace Cfb;

// A chain table (the FAT or the mini FAT) with the number of sectors it may name.
// Every sector belongs to one chain or table at most: the walks claim the
// sectors they pass, so that each sector is passed once in all, and a sector
// claimed twice (a chain that loops, two chains that cross, a chain through the
// FAT, its sector list or the directory) is damage.
struct SChainTable
{
    std::vector<DWORD> next;
    DWORD sectors = 0;
    std::vector<bool> claimed;

    bool Claim(DWORD sector)
    {
        // A sector at or past the table's count, or one claimed before, is refused. A walk that
        // comes back to a sector therefore fails on its second visit instead of looping.
        if (sector >= sectors || sector >= claimed.size() || claimed[sector])
            return false;
        claimed[sector] = true;
        return true;
    }
};

// A table that is absent: its start names no sector.
bool NoChain(DWORD start)
{
    // Either end marker counts as "no chain". A header field may hold either one for a table the
    // file does not have.
    return start == kEndOfChain || start == kNoStream;
}

class CChecker
{
public:
    CChecker(CImageReader& image, std::wstring& problem) : m_image(image), m_problem(problem) {}

    bool Check()
    {
        BYTE header[kHeaderSize];
        // The whole header is read before anything in it is trusted. A file shorter than the
        // header fails this read and is reported as not a compound file.
        if (!m_image.Read(0, header, sizeof(header)) || std::memcmp(header, kSignature, sizeof(kSignature)) != 0)
            return Fail(L"not a compound file");
        WORD shift = 0;
        // IsKnownHeader supplies the sector shift. The fields at 0x20 and 0x38 must hold exactly
        // the values this reader expects.
        if (!IsKnownHeader(header, shift) || Word(header + 0x20) != 6 || Dword(header + 0x38) != kMiniStreamCutoff)
            return Fail(L"unknown header");
        m_nShift = shift;
        // A shift of 9 gives 512-byte sectors and a shift of 12 gives 4096-byte ones; only the
        // latter is read with 64-bit stream sizes.
        m_bVersion4 = shift == 12;
        m_nSectorSize = 1u << m_nShift;
        // Sector n starts at (n + 1) << shift, because the header fills the first slot. For
        // example, a 2600-byte file with 512-byte sectors gives 5 whole slots and so 4 usable
        // sectors; a partial trailing sector is never named.
        const ULONGLONG wholeSectors = m_image.Size() >> m_nShift;
        if (wholeSectors < 1)
            return Fail(L"shorter than its header");
        // The sector count is capped so that it fits a DWORD, and every sector of the file starts
        // out unclaimed.
        m_fat.sectors = static_cast<DWORD>(wholeSectors - 1 > 0xFFFFFFF0ULL ? 0xFFFFFFF0ULL : wholeSectors - 1);
        m_fat.claimed.assign(m_fat.sectors, false);

        // The order matters. The FAT is needed to walk any chain, the directory's root entry gives
        // the mini stream's start, and the mini FAT's sector count must be known before stream
        // chains are walked in the tree.
        return ReadFat(header) && ReadDirectory(header) && ReadMiniStream(header) && CheckTree();
    }

    void TakeLayout(SCompoundLayout& layout)
    {
        // The tables are moved out, which leaves the checker empty. Call this once, and only after
        // Check has succeeded.
        layout.shift = m_nShift;
        layout.version4 = m_bVersion4;
        layout.fat = std::move(m_fat.next);
        layout.fatSectors = m_fat.sectors;
        layout.miniFat = std::move(m_miniFat.next);
        layout.miniSectors = m_miniFat.sectors;
        layout.miniStream = std::move(m_miniStream);
        layout.directory = std::move(m_directory);
    }

private:
    bool Fail(const wchar_t* problem)
    {
        // Records the reason and returns false, so every check can end with "return Fail(...)".
        m_problem = problem;
        return false;
    }

    bool ReadSector(DWORD sector, BYTE* buffer)
    {
        // Sector 0 lies at byte 512 with 512-byte sectors and at byte 4096 with 4096-byte ones.
        return m_image.Read((static_cast<ULONGLONG>(sector) + 1) << m_nShift, buffer, m_nSectorSize);
    }

    // The FAT's sectors: the first 109 listed in the header, the rest in the DIFAT
    // sectors, a chain of its own whose length the header states. The platform's
    // readers take the counts as they stand (one allocates the DIFAT by its
    // count), so each must fit the file and the other.
    bool ReadFat(const BYTE* header)
    {
        const DWORD fatSectors = Dword(header + 0x2C);
        if (fatSectors == 0 || fatSectors > m_fat.sectors)
            return Fail(L"FAT count does not fit the file");
        const DWORD perSector = m_nSectorSize / 4;
        const DWORD difatStart = Dword(header + 0x44);
        const DWORD difatCount = Dword(header + 0x48);
        // Each DIFAT sector lists perSector - 1 FAT sectors; its last slot links to the next DIFAT
        // sector. With 512-byte sectors and 300 FAT sectors, 191 are beyond the header's list, and
        // (191 + 126) / 127 rounds up to 2 DIFAT sectors.
        const DWORD needed =
            fatSectors > kHeaderFatEntries ? (fatSectors - kHeaderFatEntries + perSector - 2) / (perSector - 1) : 0;
        // A DIFAT longer than needed is accepted, but no longer than the file has sectors.
        if (difatCount < needed || difatCount > m_fat.sectors)
            return Fail(L"DIFAT count does not fit the FAT count or the file");
        if (difatCount == 0 && !NoChain(difatStart))
            return Fail(L"DIFAT start without a DIFAT");

        std::vector<DWORD> list;
        // The header's list may hold more slots than the FAT has sectors; only the first
        // fatSectors are taken.
        for (DWORD i = 0; i < kHeaderFatEntries && list.size() < fatSectors; ++i)
            list.push_back(Dword(header + 0x4C + i * 4));
        std::vector<BYTE> buffer(m_nSectorSize);
        DWORD sector = difatStart;
        // Exactly difatCount sectors are followed. Each one is claimed, so a DIFAT that loops or
        // points into itself fails.
        for (DWORD i = 0; i < difatCount; ++i) {
            if (!m_fat.Claim(sector) || !ReadSector(sector, buffer.data()))
                return Fail(L"broken DIFAT chain");
            for (DWORD j = 0; j + 1 < perSector && list.size() < fatSectors; ++j)
                list.push_back(Dword(&buffer[j * 4]));
            sector = Dword(&buffer[(perSector - 1) * 4]);
        }

        // The FAT holds perSector entries for each of its sectors. Each FAT sector is read
        // straight into its part of the vector.
        m_fat.next.resize(static_cast<size_t>(fatSectors) * perSector);
        for (DWORD i = 0; i < fatSectors; ++i) {
            // Claiming the FAT's own sectors makes any later chain that runs through the FAT fail.
            if (!m_fat.Claim(list[i]) ||
                !ReadSector(list[i], reinterpret_cast<BYTE*>(&m_fat.next[static_cast<size_t>(i) * perSector])))
                return Fail(L"FAT sector outside the file or claimed twice");
        }
        return true;
    }

    // Follows a chain to its end, claiming its sectors; false when it leaves the
    // table, loops or runs into a sector claimed before.
    bool Walk(SChainTable& table, DWORD start, std::vector<DWORD>* sectors, const wchar_t* problem)
    {
        // The index into next is bounds-checked before Claim and before the link is followed. The
        // walk ends only at the end marker; any other out-of-range value fails.
        for (DWORD sector = start; sector != kEndOfChain; sector = table.next[sector]) {
            if (sector >= table.next.size() || !table.Claim(sector))
                return Fail(problem);
            if (sectors != nullptr)
                sectors->push_back(sector);
        }
        return true;
    }

    bool ReadChain(DWORD start, std::vector<BYTE>& bytes, const wchar_t* problem)
    {
        std::vector<DWORD> sectors;
        // The directory's sectors are claimed here, so no stream chain can share them later.
        if (!Walk(m_fat, start, &sectors, problem))
            return false;
        // The bytes are whole sectors, so the directory size is always a multiple of the sector
        // size.
        bytes.resize(sectors.size() * static_cast<size_t>(m_nSectorSize));
        for (size_t i = 0; i < sectors.size(); ++i) {
            if (!ReadSector(sectors[i], &bytes[i * m_nSectorSize]))
                return Fail(problem);
        }
        return true;
    }

    bool ReadDirectory(const BYTE* header)
    {
        if (!ReadChain(Dword(header + 0x30), m_directory, L"broken directory chain"))
            return false;
        // Directory entries are 128 bytes each, so a 512-byte sector holds 4 of them.
        m_nEntries = static_cast<DWORD>(m_directory.size() / kEntrySize);
        // Offset kEntryType of the buffer belongs to entry 0, which must be the root.
        if (m_nEntries == 0 || m_directory[kEntryType] != EntryRoot)
            return Fail(L"no root entry");
        return true;
    }

    bool ReadMiniStream(const BYTE* header)
    {
        const DWORD miniFatStart = Dword(header + 0x3C);
        const DWORD miniFatCount = Dword(header + 0x40);
        std::vector<BYTE> miniFat;
        if (miniFatCount == 0) {
            if (!NoChain(miniFatStart))
                return Fail(L"mini FAT start without a mini FAT");
        } else {
            // The count is bounded by the file before the chain is walked. The chain's length in
            // sectors must then equal the count exactly.
            if (miniFatCount > m_fat.sectors || !ReadChain(miniFatStart, miniFat, L"broken mini FAT chain"))
                return Fail(L"broken mini FAT chain");
            if (miniFat.size() / m_nSectorSize != miniFatCount)
                return Fail(L"mini FAT count does not fit its chain");
        }
        // With no mini FAT this table stays empty, so any stream below the cutoff fails its walk
        // later.
        m_miniFat.next.resize(miniFat.size() / 4);
        if (!miniFat.empty())
            std::memcpy(m_miniFat.next.data(), miniFat.data(), miniFat.size());

        std::vector<DWORD>& sectors = m_miniStream;
        // The root entry's start field is where the mini stream's chain begins.
        const DWORD miniStreamStart = Dword(&m_directory[kEntryStart]);
        if (!NoChain(miniStreamStart) && !Walk(m_fat, miniStreamStart, &sectors, L"broken mini stream chain"))
            return false;
        // For example, with 512-byte sectors and 64-byte mini sectors, a mini stream of 3 sectors
        // holds 24 mini sectors.
        const ULONGLONG miniSectors = static_cast<ULONGLONG>(sectors.size()) * (m_nSectorSize / kMiniSectorSize);
        m_miniFat.sectors = static_cast<DWORD>(miniSectors > 0xFFFFFFF0ULL ? 0xFFFFFFF0ULL : miniSectors);
        m_miniFat.claimed.assign(m_miniFat.sectors, false);
        return true;
    }

    bool CheckTree()
    {
        // The root is marked seen first, so a link back to it counts as a loop.
        std::vector<bool> seen(m_nEntries, false);
        seen[0] = true;
        // The tree is walked depth-first with an explicit stack, starting from the root's child.
        std::vector<DWORD> pending{Dword(&m_directory[kEntryChild])};
        while (!pending.empty()) {
            const DWORD id = pending.back();
            pending.pop_back();
            if (id == kNoStream)
                continue;
            // A link outside the directory, or a second visit to any entry, ends the check.
            if (id >= m_nEntries || seen[id])
                return Fail(L"directory tree leaves the directory or loops");
            seen[id] = true;
            const BYTE* entry = &m_directory[static_cast<size_t>(id) * kEntrySize];
            const BYTE type = entry[kEntryType];
            // Only storages and streams may sit below the root, and a name length above 64 is
            // refused.
            if ((type != EntryStorage && type != EntryStream) || Word(entry + kEntryNameLength) > 64)
                return Fail(L"unusable directory entry");
            pending.push_back(Dword(entry + kEntryLeft));
            pending.push_back(Dword(entry + kEntryRight));
            if (type == EntryStorage) {
                pending.push_back(Dword(entry + kEntryChild));
                continue;
            }
            // Version 3 files keep only the low 32 bits of a stream's size.
            const ULONGLONG size = m_bVersion4 ? (static_cast<ULONGLONG>(Dword(entry + kEntrySize64 + 4)) << 32) | Dword(entry + kEntrySize64)
                                               : Dword(entry + kEntrySize64);
            // An empty stream has no chain to walk, so its start field is ignored.
            if (size == 0)
                continue;
            const DWORD start = Dword(entry + kEntryStart);
            // The stream's size picks its table: mini sectors below the cutoff, FAT sectors
            // otherwise. Claims are shared with every earlier walk, so two streams that share a
            // sector fail.
            if (size < kMiniStreamCutoff ? !Walk(m_miniFat, start, nullptr, L"broken mini stream of a stream")
                                         : !Walk(m_fat, start, nullptr, L"broken chain of a stream"))
                return false;
        }
        return true;
    }

    CImageReader& m_image;
    std::wstring& m_problem;
    DWORD m_nShift = 9;
    DWORD m_nSectorSize = 512;
    bool m_bVersion4 = false;
    SChainTable m_fat;
    SChainTable m_miniFat;
    std::vector<BYTE> m_directory;
    std::vector<DWORD> m_miniStream;
    DWORD m_nEntries = 0;
};

} // namespace

bool CheckCompoundImage(CImageReader& image, std::wstring& problem, SCompoundLayout* layout)
{
    // A closed image fails without setting the problem text.
    if (!image.IsOpen())
        return false;
    CChecker checker(image, problem);
    if (!checker.Check())
        return false;
    // The layout is filled only when the whole check has passed.
    if (layout != nullptr)
        checker.TakeLayout(*layout);
    return true;
}

} // namespace OLETools
} // namespace Common
