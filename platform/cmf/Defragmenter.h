#pragma once
// Turns an Annex B byte stream, delivered in fragments of any size, into access units.
// Start codes are found across fragment boundaries; fragments do not own their bytes, so the
// bytes of the unit being assembled are copied. The codec-specific subclass decides from each
// NAL unit's first bytes whether it begins a new access unit or ends the current one. A unit
// takes the time stamp of the fragment in which its first NAL unit began (the first byte of
// its start code, the extra zero of a four-byte start code included).
//
// One thread feeds a defragmenter; subscribers are called synchronously from PutFragment (or
// Flush) on that thread, without a lock held, and may subscribe or unsubscribe meanwhile, but
// must neither feed nor destroy the defragmenter.
// Bytes before the first start code are dropped; a unit that grows beyond
// MAX_ACCESS_UNIT_SIZE without ending is dropped whole, and assembly resumes at the next
// start code.
#include "cmf/AccessUnit.h"
#include "cmf/Fragment.h"
#include "cmf/Pcr.h"
#include "xp/CDelegate.h"
#include "xp/CFunctor.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace log4cpp {
class Category;
}

namespace Cmf {

class Defragmenter {
public:
    using AccessUnitFunctor = XP::CFunctor<void(const AccessUnit&)>;

    static constexpr size_t MAX_ACCESS_UNIT_SIZE = 16u << 20;

    Defragmenter(const Defragmenter&) = delete;
    Defragmenter& operator=(const Defragmenter&) = delete;
    virtual ~Defragmenter() = default;

    // A fragment of 0 bytes is ignored.
    void PutFragment(const Fragment& fragment);
    // Hands on the unit being assembled, if it holds a NAL unit; the next bytes start afresh.
    void Flush();
    // Forgets everything not yet handed on.
    void Reset();

    void Subscribe(const AccessUnitFunctor& receiver) { m_Receivers.Subscribe(receiver); }
    void Unsubscribe(const AccessUnitFunctor& receiver) { (void)m_Receivers.Unsubscribe(receiver); }

protected:
    // What a NAL unit's first bytes say about the access unit.
    struct NalClass_t {
        bool startsUnit = false; // begins a new unit when the current one holds a NAL unit
        bool endsUnit = false;   // ends the current unit right after its header
        bool isVcl = false;      // carries slice data
        size_t headerSize = 1;
    };

    explicit Defragmenter(log4cpp::Category& log);
    // nal points at the NAL header with available bytes (at least 1) behind it; unitHasVcl
    // tells whether the current unit already holds slice data. False when more bytes are
    // needed to decide.
    virtual bool ClassifyNal(const uint8_t* nal, size_t available, bool unitHasVcl, NalClass_t& out) const = 0;

private:
    struct Mark_t {
        uint64_t offset; // stream offset of the fragment's first byte
        Pcr pts;
    };

    void Scan();
    bool FindStartCode(size_t& one);
    void TakeNal(size_t start, size_t header, const NalClass_t& nal);
    void Emit(size_t end);
    void DropFront(size_t count);
    void DropOversizedUnit();
    Pcr PtsAt(uint64_t offset) const;
    void TrimMarks();

    log4cpp::Category& m_Log;
    XP::CDelegate<void(const AccessUnit&)> m_Receivers;
    std::vector<uint8_t> m_Buffer; // the unit being assembled, then bytes not yet scanned
    uint64_t m_BufferOffset = 0;   // stream offset of m_Buffer[0]
    size_t m_ScanPos = 0;          // start codes are searched from here (index of their 01 byte)
    size_t m_HeaderEnd = 0;        // end of the last NAL header taken; no start code begins before it
    std::deque<Mark_t> m_Marks;
    bool m_UnitHasNal = false;
    bool m_UnitHasVcl = false;
    Pcr m_UnitPts;
    uint64_t m_DroppedUnits = 0;
};

} // namespace Cmf
