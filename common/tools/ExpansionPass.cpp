// One pass of the path variables' expansion over a text, in time in
// proportion to the text and what is inserted into it.
#include "common/tools/ExpansionPass.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Common {
namespace Tools {

namespace {

// Polynomial hashes modulo two primes. The hash of a text followed by another
// comes from theirs and the second one's length, so a run that grows is never
// read again to be indexed.
class CHash
{
public:
    static CHash Of(const std::wstring& text)
    {
        CHash hash;
        for (wchar_t c : text) {
            hash.m_nA = static_cast<uint32_t>((uint64_t(hash.m_nA) * kBaseA + c + 1) % kPrimeA);
            hash.m_nB = static_cast<uint32_t>((uint64_t(hash.m_nB) * kBaseB + c + 1) % kPrimeB);
        }
        return hash;
    }

    // This text followed by the other, which is 'length' characters long.
    CHash Join(const CHash& other, size_t length) const
    {
        CHash joined;
        joined.m_nA = static_cast<uint32_t>((uint64_t(m_nA) * Power(kBaseA, length, kPrimeA) + other.m_nA) % kPrimeA);
        joined.m_nB = static_cast<uint32_t>((uint64_t(m_nB) * Power(kBaseB, length, kPrimeB) + other.m_nB) % kPrimeB);
        return joined;
    }

    uint64_t Key() const { return (uint64_t(m_nA) << 32) | m_nB; }

private:
    static const uint32_t kPrimeA = 2147483647u;
    static const uint32_t kPrimeB = 2147483629u;
    static const uint32_t kBaseA = 1000003u;
    static const uint32_t kBaseB = 917513u;

    static uint64_t Power(uint64_t base, size_t exponent, uint64_t prime)
    {
        uint64_t result = 1;
        for (; exponent != 0; exponent >>= 1) {
            if (exponent & 1)
                result = result * base % prime;
            base = base * base % prime;
        }
        return result;
    }

    uint32_t m_nA = 0;
    uint32_t m_nB = 0;
};

// The text of one run, which grows at either end: its front part is kept
// reversed, and of two runs joined the shorter moves into the longer, so that
// each character is copied a few times at most.
class CRunText
{
public:
    size_t Length() const { return m_front.size() + m_back.size(); }

    void Append(const std::wstring& text) { m_back += text; }

    // This text followed by the other's; the other is left empty.
    void Join(CRunText& other)
    {
        if (Length() >= other.Length()) {
            m_back.append(other.m_front.rbegin(), other.m_front.rend());
            m_back += other.m_back;
        } else {
            other.m_front.append(m_back.rbegin(), m_back.rend());
            other.m_front += m_front;
            std::swap(m_front, other.m_front);
            std::swap(m_back, other.m_back);
        }
        other.m_front.clear();
        other.m_back.clear();
    }

    bool Equals(const std::wstring& text) const
    {
        if (text.size() != Length())
            return false;
        return std::equal(m_front.rbegin(), m_front.rend(), text.begin()) &&
               std::equal(m_back.begin(), m_back.end(), text.begin() + m_front.size());
    }

    void AppendTo(std::wstring& out) const
    {
        out.append(m_front.rbegin(), m_front.rend());
        out += m_back;
    }

private:
    std::wstring m_front;
    std::wstring m_back;
};

// The text as the runs between its percent signs: the first run stands before
// the first sign, every other run after a sign of its own. The name at a sign is
// its run when another sign follows, so each place a form is written is a run
// with the form's text and a next run; an index by text finds them all.
class CPass
{
public:
    CPass(const std::wstring& text, size_t longestName) : m_nLongest(longestName), m_nLength(text.size())
    {
        size_t start = 0;
        for (;;) {
            const size_t sign = text.find(L'%', start);
            const size_t end = sign == std::wstring::npos ? text.size() : sign;
            const int run = NewRun(text.substr(start, end - start));
            if (run != 0)
                Link(run - 1, run);
            if (sign == std::wstring::npos)
                break;
            start = sign + 1;
        }
    }

    bool Run(const CVariableValue& valueOf, size_t limit)
    {
        bool changed = false;
        int at = m_runs[0].next;
        while (at != -1 && m_nLength <= limit) {
            const SRun& run = m_runs[at];
            const std::wstring* value = nullptr;
            // A run longer than every name is none.
            if (run.next != -1 && run.text.Length() + 2 <= m_nLongest) {
                std::wstring name = L"%";
                run.text.AppendTo(name);
                name += L'%';
                value = valueOf(name);
            }
            if (value == nullptr) {
                at = run.next;
                continue;
            }
            at = Replace(at, *value);
            changed = true;
        }
        return changed;
    }

    std::wstring Text() const
    {
        std::wstring text;
        text.reserve(m_nLength);
        m_runs[0].text.AppendTo(text);
        for (int run = m_runs[0].next; run != -1; run = m_runs[run].next) {
            text += L'%';
            m_runs[run].text.AppendTo(text);
        }
        return text;
    }

private:
    struct SRun
    {
        CRunText text;
        CHash hash;
        int prev = -1;
        int next = -1;
        bool alive = true;
        // Once gone: the run that took in its place in the text.
        int into = -1;
        // The last replacement that met it in the index, and that found it
        // written with the form.
        unsigned seen = 0;
        unsigned found = 0;
    };

    // A run takes the place of one gone in an earlier replacement, if any: a
    // text whose replacements keep making runs needs no more than it holds.
    int NewRun(const std::wstring& text)
    {
        SRun run;
        run.text.Append(text);
        run.hash = CHash::Of(text);
        ++m_nLive;
        if (!m_free.empty()) {
            const int place = m_free.back();
            m_free.pop_back();
            m_runs[place] = std::move(run);
            return place;
        }
        m_runs.push_back(std::move(run));
        return static_cast<int>(m_runs.size() - 1);
    }

    void Link(int first, int second)
    {
        m_runs[first].next = second;
        m_runs[second].prev = first;
    }

    // A run after a sign that may be a name is indexed by its text, again after
    // each change: entries of old texts are dropped when next met. The index is
    // made when the first replacement needs it: most texts have none.
    void Index(int run)
    {
        if (m_bIndexed && run != 0 && m_runs[run].text.Length() + 2 <= m_nLongest) {
            m_index[m_runs[run].hash.Key()].push_back(run);
            ++m_nEntries;
        }
    }

    // Made anew whenever old entries outnumber the runs: entries that no
    // replacement meets are never dropped otherwise.
    void IndexAll()
    {
        if (m_bIndexed && m_nEntries <= 2 * m_nLive + 64)
            return;
        m_index.clear();
        m_nEntries = 0;
        m_bIndexed = true;
        for (int run = m_runs[0].next; run != -1; run = m_runs[run].next)
            Index(run);
    }

    void Grow(int run, const std::wstring& text, const CHash& hash)
    {
        SRun& grown = m_runs[run];
        grown.hash = grown.hash.Join(hash, text.size());
        grown.text.Append(text);
    }

    // Every place the form of the run at 'at' is written: the form is replaced
    // there, each time from the left, by the value. The result is the run after
    // the value inserted at 'at', where the scan goes on.
    int Replace(int at, const std::wstring& value)
    {
        IndexAll();
        ++m_nTag;
        const std::wstring form = [&] {
            std::wstring text;
            m_runs[at].text.AppendTo(text);
            return text;
        }();
        const CHash key = m_runs[at].hash;
        std::vector<int> found;
        std::vector<int>& listed = m_index[key.Key()];
        size_t kept = 0;
        for (int id : listed) {
            SRun& run = m_runs[id];
            if (!run.alive || run.hash.Key() != key.Key() || run.seen == m_nTag)
                continue;
            run.seen = m_nTag;
            listed[kept++] = id;
            if (run.next != -1 && run.text.Equals(form)) {
                run.found = m_nTag;
                found.push_back(id);
            }
        }
        m_nEntries -= listed.size() - kept;
        listed.resize(kept);

        // Two places next to each other share a sign: of a row of them, the
        // first, third and so on are replaced, as a search from the left finds them.
        std::vector<int> picks;
        int covering = -1;
        for (int first : found) {
            const int before = m_runs[first].prev;
            if (before != -1 && m_runs[before].found == m_nTag)
                continue;
            bool take = true;
            int taken = -1;
            for (int run = first; run != -1 && m_runs[run].found == m_nTag; run = m_runs[run].next) {
                if (take) {
                    picks.push_back(run);
                    taken = run;
                }
                if (run == at)
                    covering = taken;
                take = !take;
            }
        }

        std::vector<std::wstring> pieces(1);
        for (wchar_t c : value) {
            if (c == L'%')
                pieces.emplace_back();
            else
                pieces.back() += c;
        }
        std::vector<CHash> hashes;
        for (const std::wstring& piece : pieces)
            hashes.push_back(CHash::Of(piece));

        int end = -1;
        for (int pick : picks) {
            const int last = ReplacePlace(pick, pieces, hashes);
            if (pick == covering)
                end = last;
        }
        m_nLength = m_nLength + picks.size() * value.size() - picks.size() * (form.size() + 2);
        // The run that holds the end of the value may have been taken in since.
        while (!m_runs[end].alive)
            end = m_runs[end].into;
        // Only now may new runs take the places of those gone.
        m_free.insert(m_free.end(), m_gone.begin(), m_gone.end());
        m_gone.clear();
        return m_runs[end].next;
    }

    // Replaces the sign before the run, the run and the sign after it by the
    // value, given as its pieces between percent signs. The result is the run
    // that ends with the value's last piece.
    int ReplacePlace(int place, const std::vector<std::wstring>& pieces, const std::vector<CHash>& hashes)
    {
        const int left = m_runs[place].prev;
        const int right = m_runs[place].next;
        if (pieces.size() == 3 && pieces[0].empty() && pieces[2].empty()) {
            // A value that is one name between its signs: the run takes its text
            // and the signs stay.
            SRun& renamed = m_runs[place];
            renamed.text = CRunText();
            renamed.text.Append(pieces[1]);
            renamed.hash = hashes[1];
            Index(place);
            return right;
        }
        const int after = m_runs[right].next;
        Grow(left, pieces[0], hashes[0]);
        int last = left;
        for (size_t i = 1; i < pieces.size(); ++i) {
            const int made = NewRun(pieces[i]);
            Link(last, made);
            if (i + 1 < pieces.size())
                Index(made);
            last = made;
        }
        SRun& end = m_runs[last];
        SRun& gone = m_runs[right];
        end.hash = end.hash.Join(gone.hash, gone.text.Length());
        end.text.Join(gone.text);
        end.next = after;
        if (after != -1)
            m_runs[after].prev = last;
        for (int run : {place, right}) {
            m_runs[run].alive = false;
            m_runs[run].into = last;
            m_gone.push_back(run);
        }
        m_nLive -= 2;
        Index(last);
        if (last != left)
            Index(left);
        return last;
    }

    const size_t m_nLongest;
    size_t m_nLength;
    std::vector<SRun> m_runs;
    // Runs gone in this replacement, and those whose places new runs may take.
    std::vector<int> m_gone;
    std::vector<int> m_free;
    size_t m_nLive = 0;
    std::unordered_map<uint64_t, std::vector<int>> m_index;
    size_t m_nEntries = 0;
    bool m_bIndexed = false;
    unsigned m_nTag = 0;
};

} // namespace

bool ExpandOnePass(std::wstring& text, size_t longestName, size_t limit, const CVariableValue& valueOf)
{
    if (text.find(L'%') == std::wstring::npos)
        return false;
    CPass pass(text, longestName);
    if (!pass.Run(valueOf, limit))
        return false;
    text = pass.Text();
    return true;
}

} // namespace Tools
} // namespace Common
