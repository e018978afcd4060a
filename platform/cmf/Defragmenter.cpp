#include "cmf/Defragmenter.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cstring>
#include <utility>

namespace Cmf {

namespace {
// A start code is 00 00 01, preceded by one more 00 in its four-byte form.
constexpr size_t START_CODE_TAIL = 2;
} // namespace

Defragmenter::Defragmenter(log4cpp::Category& log) : m_Log(log)
{
}

void Defragmenter::PutFragment(const Fragment& fragment)
{
    if (fragment.GetData() == nullptr || fragment.GetSize() == 0) {
        return;
    }
    m_Marks.push_back({m_BufferOffset + m_Buffer.size(), fragment.GetPts()});
    m_Buffer.insert(m_Buffer.end(), fragment.GetData(), fragment.GetData() + fragment.GetSize());
    Scan();
    if (m_Buffer.size() > MAX_ACCESS_UNIT_SIZE) {
        DropOversizedUnit();
    }
    TrimMarks();
}

void Defragmenter::Flush()
{
    if (m_UnitHasNal) {
        Emit(m_Buffer.size());
    }
    Reset();
}

void Defragmenter::Reset()
{
    m_BufferOffset += m_Buffer.size();
    m_Buffer.clear();
    m_ScanPos = 0;
    m_HeaderEnd = 0;
    m_Marks.clear();
    m_UnitHasNal = false;
    m_UnitHasVcl = false;
    m_UnitPts = Pcr();
}

void Defragmenter::Scan()
{
    size_t one = 0;
    while (FindStartCode(one)) {
        if (one - START_CODE_TAIL < m_HeaderEnd) {
            m_ScanPos = one + 1; // zeros of the previous header: not a start code
            continue;
        }
        const size_t header = one + 1;
        NalClass_t nal;
        if (header >= m_Buffer.size() || !ClassifyNal(&m_Buffer[header], m_Buffer.size() - header, m_UnitHasVcl, nal)) {
            m_ScanPos = one; // found again once more bytes have come
            return;
        }
        size_t start = one - START_CODE_TAIL;
        if (start > m_HeaderEnd && m_Buffer[start - 1] == 0) {
            --start;
        }
        TakeNal(start, header, nal);
    }
    m_ScanPos = std::max(m_ScanPos, m_Buffer.size());
    if (!m_UnitHasNal && m_Buffer.size() > START_CODE_TAIL + 1) {
        // Nothing to keep but the bytes that may open the next start code.
        DropFront(m_Buffer.size() - (START_CODE_TAIL + 1));
    }
}

bool Defragmenter::FindStartCode(size_t& one)
{
    size_t pos = std::max(m_ScanPos, START_CODE_TAIL);
    while (pos < m_Buffer.size()) {
        const void* hit = std::memchr(&m_Buffer[pos], 0x01, m_Buffer.size() - pos);
        if (hit == nullptr) {
            break;
        }
        pos = static_cast<size_t>(static_cast<const uint8_t*>(hit) - m_Buffer.data());
        if (m_Buffer[pos - 1] == 0 && m_Buffer[pos - 2] == 0) {
            one = pos;
            return true;
        }
        ++pos;
    }
    m_ScanPos = m_Buffer.size();
    return false;
}

void Defragmenter::TakeNal(size_t start, size_t header, const NalClass_t& nal)
{
    if (!m_UnitHasNal) {
        DropFront(start);
        header -= start;
        start = 0;
        m_UnitPts = PtsAt(m_BufferOffset);
    } else if (nal.startsUnit) {
        Emit(start);
        header -= start;
        start = 0;
        m_UnitPts = PtsAt(m_BufferOffset);
    }
    m_UnitHasNal = true;
    m_UnitHasVcl = m_UnitHasVcl || nal.isVcl;
    m_ScanPos = header + 1;
    m_HeaderEnd = std::min(header + nal.headerSize, m_Buffer.size());
    if (nal.endsUnit) {
        Emit(m_HeaderEnd);
        m_ScanPos = 0;
    }
}

void Defragmenter::Emit(size_t end)
{
    std::vector<uint8_t> rest(m_Buffer.begin() + static_cast<std::ptrdiff_t>(end), m_Buffer.end());
    m_Buffer.resize(end);
    const AccessUnit unit(XP::CByteSlice(std::move(m_Buffer)), m_UnitPts, Pcr());
    m_Buffer = std::move(rest);
    m_Buffer.reserve(end); // the next unit is likely about as large
    m_BufferOffset += end;
    m_ScanPos = m_ScanPos > end ? m_ScanPos - end : 0;
    m_HeaderEnd = m_HeaderEnd > end ? m_HeaderEnd - end : 0;
    m_UnitHasNal = false;
    m_UnitHasVcl = false;
    m_Receivers.Fire(unit);
}

void Defragmenter::DropFront(size_t count)
{
    if (count == 0) {
        return;
    }
    m_Buffer.erase(m_Buffer.begin(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(count));
    m_BufferOffset += count;
    m_ScanPos = m_ScanPos > count ? m_ScanPos - count : 0;
    m_HeaderEnd = m_HeaderEnd > count ? m_HeaderEnd - count : 0;
}

void Defragmenter::DropOversizedUnit()
{
    // A stream without start codes would drop a unit every few fragments: log the first and
    // then every 64th.
    if (m_DroppedUnits++ % 64 == 0) {
        m_Log.warn("%s()%d: access unit over %zu bytes dropped (%llu so far)", __func__, __LINE__, MAX_ACCESS_UNIT_SIZE,
                   static_cast<unsigned long long>(m_DroppedUnits));
    }
    m_UnitHasNal = false;
    m_UnitHasVcl = false;
    DropFront(m_Buffer.size() - (START_CODE_TAIL + 1));
    m_ScanPos = START_CODE_TAIL;
    m_HeaderEnd = 0;
}

Pcr Defragmenter::PtsAt(uint64_t offset) const
{
    Pcr pts;
    for (const Mark_t& mark : m_Marks) {
        if (mark.offset > offset) {
            break;
        }
        pts = mark.pts;
    }
    return pts;
}

void Defragmenter::TrimMarks()
{
    // The unit being assembled has its stamp already; the next one cannot begin before the
    // earliest start code still to be found (its 01 byte at the scan position at the soonest).
    const uint64_t earliest = m_BufferOffset + (m_ScanPos > START_CODE_TAIL + 1 ? m_ScanPos - START_CODE_TAIL - 1 : 0);
    while (m_Marks.size() > 1 && m_Marks[1].offset <= earliest) {
        m_Marks.pop_front();
    }
}

} // namespace Cmf
