/*
 * Receives each finished stream buffer from the codec library's callback and hands its sections on
 * in two forms. The first form is fragments: each picture is framed by a time-stamp marker before
 * it and an empty fragment after it. The second form is one access unit holding every usable
 * section. HandleStreamBuffer takes one snapshot of latches and subscribers under the mutex, so
 * PutFragment, PutAccessUnit, StartPicture and EndPicture see the same set for one buffer and call
 * subscribers without the lock. PutFragment runs before PutAccessUnit, so filler sections are
 * completed in place first, and completing them again leaves the bytes unchanged. m_Marker and
 * m_PictureTime27m are written by StartPicture and read by SendSection and EndPicture, so a
 * picture's time carries across stream buffers until the next start section.
 */
#include "codec/VcuEncoderHandOff.h"

#include "hal/SyncIpControlHal.h"
#include "vendor/al/al_metadata.h"
#include "xp/CSemaphore.h"
#include "xp/CSlice.h"
#include "xp/Log.h"
#include "xp/Time.h"

#include <algorithm>
#include <cstring>

namespace {

// Marker bytes 0-7; 8-11 nanoseconds, 12-15 seconds, 16-19 the 90 kHz stamp, big-endian.
constexpr uint8_t MARKER_HEAD[8] = {0x00, 0x00, 0x01, 0x0C, 0xAB, 0xCD, 0xEF, 0x80};
constexpr size_t MARKER_NANOSECONDS = 8;
constexpr size_t MARKER_SECONDS = 12;
constexpr size_t MARKER_PTS90K = 16;

// Codes above this are treated as errors, and the buffer is then given back without being handed
// on. Codes from AL_SUCCESS up to this value are logged as warnings and the buffer is still handed
// on.
constexpr AL_ERR LAST_WARNING = 127;
// Only this error code, and only while syncIpState is latched, resets the sync channel.
constexpr AL_ERR WATCHDOG_TIMEOUT = 139;
// Converts 27 MHz ticks to microseconds: 27000 ticks are 1000 µs.
constexpr uint64_t TICKS_PER_MICROSECOND = 27;
// FillSectionFillerData rejects sections of this length or less, so a completed filler has at
// least five bytes.
constexpr uint32_t FILLER_MIN_LENGTH = 4;
constexpr uint8_t FILLER_BYTE = 0xFF;
constexpr uint8_t FILLER_END = 0x80;
// Every access unit says which profile family it belongs to; the rest is learnt downstream.
constexpr auto CODEC_INFO_PROFILE = static_cast<Cmf::VideoCodecInfo_t::Profile_e>(3);
// Stands for "no time" in the access units of pictures without capture stamps.
constexpr uint64_t NO_PTS = UINT64_MAX;

// Writes the most significant byte first, so 0x01020304 becomes the bytes 01 02 03 04.
void PutBigEndian32(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

// Returns the microseconds elapsed since a 27 MHz tick count, or 0 when the stamp is not before
// now. For example, a stamp 54000 ticks ago gives 2000.
uint64_t MicrosecondsSince(uint64_t time27m)
{
    const uint64_t now = XP::Time::GetTicks27M();
    return now > time27m ? (now - time27m) / TICKS_PER_MICROSECOND : 0;
}

// A null source yields null, which StartPicture and PutAccessUnit treat as a picture without a
// capture stamp.
AL_TPtsMetaData* GetPts(AL_TBuffer* source)
{
    return source ? reinterpret_cast<AL_TPtsMetaData*>(AL_Buffer_GetMetaData(source, AL_META_TYPE_PTS)) : nullptr;
}

// Callers treat a null result as a buffer with zero sections.
AL_TStreamMetaData* GetSections(AL_TBuffer* stream)
{
    return reinterpret_cast<AL_TStreamMetaData*>(AL_Buffer_GetMetaData(stream, AL_META_TYPE_STREAM));
}

// A section lies at offset and may run past the end of the buffer into its start; one that
// starts outside the buffer or is longer than the buffer is not a section of it.
bool SectionFits(size_t size, const AL_TStreamSection& section)
{
    // With size 100, offset 90 and length 30 the section fits: 10 bytes lie at the end and 20 at
    // the start. Offset 100 or length 101 does not fit.
    return section.uOffset < size && section.uLength <= size;
}

// Erases only the first equal entry, so a receiver subscribed twice needs two unsubscribes. An
// absent receiver is ignored.
template <typename T>
void Remove(std::vector<T>& list, const T& item)
{
    auto found = std::find(list.begin(), list.end(), item);
    if (found != list.end()) {
        list.erase(found);
    }
}

} // namespace

// Copies taken under m_Mutex, so one stream buffer is processed against fixed latches and
// subscriber lists while callbacks run outside the lock.
struct VcuEncoderHandOff::Snapshot_t {
    Latches_t latches;
    std::vector<AccessUnitFunctor> accessUnits;
    std::vector<FragmentFunctor> fragments;
    std::vector<DelayFunctor> delays;
};

VcuEncoderHandOff::VcuEncoderHandOff(log4cpp::Category& log, XP::CSemaphore& flushDone, SyncIpControlHal& sync)
    : m_Log(log), m_FlushDone(flushDone), m_Sync(sync), m_Mutex("VcuEncoderHandOff")
{
    m_CodecInfo.profile = CODEC_INFO_PROFILE;
    // Only the eight head bytes are set here. StartPicture rewrites bytes 8-19 for each picture,
    // and bytes 20-31 stay zero from the value initialisation of m_Marker.
    std::memcpy(m_Marker.data(), MARKER_HEAD, sizeof(MARKER_HEAD));
}

void VcuEncoderHandOff::SetLatches(const Latches_t& latches)
{
    XP::CMutexLocker lock(m_Mutex);
    m_Latches = latches;
}

void VcuEncoderHandOff::Subscribe(const AccessUnitFunctor& receiver)
{
    XP::CMutexLocker lock(m_Mutex);
    m_AccessUnitSubscribers.push_back(receiver);
}

void VcuEncoderHandOff::Unsubscribe(const AccessUnitFunctor& receiver)
{
    XP::CMutexLocker lock(m_Mutex);
    Remove(m_AccessUnitSubscribers, receiver);
}

void VcuEncoderHandOff::SubscribeFragment(const FragmentFunctor& receiver)
{
    XP::CMutexLocker lock(m_Mutex);
    m_FragmentSubscribers.push_back(receiver);
}

void VcuEncoderHandOff::UnsubscribeFragment(const FragmentFunctor& receiver)
{
    XP::CMutexLocker lock(m_Mutex);
    Remove(m_FragmentSubscribers, receiver);
}

void VcuEncoderHandOff::SubscribeDelay(const DelayFunctor& receiver)
{
    XP::CMutexLocker lock(m_Mutex);
    m_DelaySubscribers.push_back(receiver);
}

void VcuEncoderHandOff::UnsubscribeDelay(const DelayFunctor& receiver)
{
    XP::CMutexLocker lock(m_Mutex);
    Remove(m_DelaySubscribers, receiver);
}

// Copies everything under the lock, so a subscription changed during a callback takes effect from
// the next stream buffer.
VcuEncoderHandOff::Snapshot_t VcuEncoderHandOff::TakeSnapshot() const
{
    XP::CMutexLocker lock(m_Mutex);
    return {m_Latches, m_AccessUnitSubscribers, m_FragmentSubscribers, m_DelaySubscribers};
}

// Both buffers null means the encoder finished a flush, which releases whoever waits on
// m_FlushDone. Exactly one null means a buffer came back on its own; it is only logged and nothing
// is returned to the encoder.
void VcuEncoderHandOff::EncodingCallback(void* user, AL_TBuffer* stream, AL_TBuffer* source)
{
    auto* self = static_cast<VcuEncoderHandOff*>(user);
    if (!self) {
        return;
    }
    if (!stream && !source) {
        self->m_FlushDone.Signal();
        SW_LOG_DEBUG(self->m_Log, "End of stream. Flush done");
        return;
    }
    if (!stream || !source) {
        SW_LOG_DEBUG(self->m_Log, "SinkBuf released flag %d, SrcBuf released flag %d", stream != nullptr,
                     source != nullptr);
        return;
    }
    self->HandleStreamBuffer(stream, source);
}

void VcuEncoderHandOff::HandleStreamBuffer(AL_TBuffer* stream, AL_TBuffer* source)
{
    // The acquire load pairs with the release store in SetHandle.
    AL_HEncoder handle = m_Handle.load(std::memory_order_acquire);
    const AL_ERR code = AL_Encoder_GetLastError(handle);
    // One snapshot for the whole buffer keeps the fragments and the access unit on the same
    // subscribers and latches.
    const Snapshot_t snapshot = TakeSnapshot();
    // Above LAST_WARNING nothing is handed on, but the stream buffer is still returned below.
    if (code > LAST_WARNING) {
        SW_LOG_ERROR(m_Log, "Encode process callback last error: %s", AL_Codec_ErrorToString(code));
        if (code == WATCHDOG_TIMEOUT && snapshot.latches.syncIpState) {
            SW_LOG_WARN(m_Log, "Because vcu hw watchdog timeout, reset syncip channel to avoid syncip error");
            m_Sync.Reset();
        }
    } else {
        if (code != AL_SUCCESS) {
            SW_LOG_WARN(m_Log, "Encode process callback last warning: %s", AL_Codec_ErrorToString(code));
        }
        // Fragments go first: PutFragment completes filler sections in place, and PutAccessUnit
        // then copies the completed bytes.
        if (!snapshot.fragments.empty()) {
            PutFragment(snapshot, stream, source);
        }
        if (!snapshot.accessUnits.empty()) {
            PutAccessUnit(snapshot, stream, source);
        }
    }
    // Runs on every path, errors included, so the encoder always gets this stream buffer back.
    if (!AL_Encoder_PutStreamBuffer(handle, stream)) {
        SW_LOG_WARN(m_Log, "Push stream buffer to VCU encoder failed");
    }
}

// Writes the source's stamps into the marker and sends it ahead of the picture's sections with the
// 27 MHz capture time. Without PTS metadata no marker goes out and the picture time becomes now,
// so the reported delay is near zero. The delay from capture to this first section goes to every
// delay subscriber.
void VcuEncoderHandOff::StartPicture(const Snapshot_t& snapshot, AL_TBuffer* source)
{
    const AL_TPtsMetaData* pts = GetPts(source);
    if (pts) {
        PutBigEndian32(&m_Marker[MARKER_NANOSECONDS], pts->uNanoseconds);
        PutBigEndian32(&m_Marker[MARKER_SECONDS], pts->uSeconds);
        PutBigEndian32(&m_Marker[MARKER_PTS90K], pts->uPts90k);
        m_PictureTime27m = pts->uPts27m;
        const Cmf::Fragment marker(m_Marker.data(), m_Marker.size(), Cmf::Pcr(m_PictureTime27m));
        for (const FragmentFunctor& receiver : snapshot.fragments) {
            receiver(marker);
        }
    } else {
        m_PictureTime27m = XP::Time::GetTicks27M();
        SW_LOG_ERROR(m_Log, "Get PTS meta data failed");
    }
    const uint64_t delay = MicrosecondsSince(m_PictureTime27m);
    for (const DelayFunctor& receiver : snapshot.delays) {
        receiver(delay);
    }
    const Latches_t& latches = snapshot.latches;
    // Logs only outside target ± tolerance: with target 20000 and tolerance 5000, delays above
    // 25000 or below 15000 µs are logged. Adding the tolerance to delay, instead of subtracting it
    // from target, avoids an unsigned wrap when tolerance exceeds target.
    if (latches.logDelayTarget != 0 && (delay > uint64_t{latches.logDelayTarget} + latches.logDelayTolerance ||
                                        delay + latches.logDelayTolerance < latches.logDelayTarget)) {
        SW_LOG_DEBUG(m_Log, "%u: encode delay %luus", GetFrameCounter(), static_cast<unsigned long>(delay));
    }
}

// Sends an empty fragment stamped with the picture time to close the picture, then counts it.
// frame is the counter after the increment, so the first picture logs as 1.
void VcuEncoderHandOff::EndPicture(const Snapshot_t& snapshot)
{
    const Cmf::Fragment end(nullptr, 0, Cmf::Pcr(m_PictureTime27m));
    for (const FragmentFunctor& receiver : snapshot.fragments) {
        receiver(end);
    }
    const uint32_t frame = m_FrameCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint32_t limit = snapshot.latches.logFrameDurationMaxTolerance;
    const uint64_t duration = MicrosecondsSince(m_PictureTime27m);
    // Duration runs from capture to the end section. With a limit of 33000, a picture ending 40000
    // µs after capture is warned about; a limit of 0 turns the check off.
    if (limit != 0 && duration > limit) {
        SW_LOG_WARN(m_Log, "%u: frame duration %luus is greater than max tolerance %u", frame,
                    static_cast<unsigned long>(duration), limit);
    }
}

// Sends a section as one fragment. When it runs past the buffer end, it goes as a head up to the
// end, stamped with the picture time, and a tail from the buffer start, stamped with pts. Each
// receiver gets head then tail before the next receiver is called. With size 100, offset 90 and
// length 30, the head is 10 bytes at 90 and the tail 20 bytes at 0.
void VcuEncoderHandOff::SendSection(const Snapshot_t& snapshot, const uint8_t* data, size_t size, uint32_t offset,
                                    uint32_t length, const Cmf::Pcr& pts, int index, int count)
{
    // Callers have checked SectionFits, so offset is below size and untilEnd is at least 1.
    const size_t untilEnd = size - offset;
    if (length <= untilEnd) {
        const Cmf::Fragment whole(data + offset, length, pts);
        for (const FragmentFunctor& receiver : snapshot.fragments) {
            receiver(whole);
        }
        return;
    }
    SW_LOG_DEBUG(m_Log, "VcuEncoder:: The remaining size %u is less than section size %u, %d of %d sections",
                 static_cast<unsigned>(untilEnd), length, index, count);
    const Cmf::Fragment head(data + offset, untilEnd, Cmf::Pcr(m_PictureTime27m));
    const Cmf::Fragment tail(data, length - untilEnd, pts);
    for (const FragmentFunctor& receiver : snapshot.fragments) {
        receiver(head);
        receiver(tail);
    }
}

namespace {

// A filler section that runs past the end of the buffer is completed as one run of bytes.
bool FillSection(log4cpp::Category& log, uint8_t* data, size_t size, const AL_TStreamSection& section)
{
    const size_t untilEnd = size - section.uOffset;
    if (section.uLength <= untilEnd) {
        return VcuEncoderHandOff::FillSectionFillerData(log, data + section.uOffset, section.uLength);
    }
    // For a wrapped filler (using the size 100, offset 90, length 30 example), copies the 10 end
    // bytes and 20 start bytes into one run, completes it, then writes both parts back in place.
    std::vector<uint8_t> run(data + section.uOffset, data + size);
    run.insert(run.end(), data, data + (section.uLength - untilEnd));
    if (!VcuEncoderHandOff::FillSectionFillerData(log, run.data(), section.uLength)) {
        return false;
    }
    std::memcpy(data + section.uOffset, run.data(), untilEnd);
    std::memcpy(data, run.data() + untilEnd, section.uLength - untilEnd);
    return true;
}

} // namespace

// Walks the sections in order. A start flag on the first section opens the picture, and an end
// flag closes it without being sent. Fillers are completed before sending, and zero-length
// sections send nothing.
void VcuEncoderHandOff::PutFragment(const Snapshot_t& snapshot, AL_TBuffer* stream, AL_TBuffer* source)
{
    const AL_TStreamMetaData* meta = GetSections(stream);
    uint8_t* data = AL_Buffer_GetData(stream);
    const size_t size = AL_Buffer_GetSize(stream);
    const int count = meta ? meta->uNumSection : 0;
    const Latches_t& latches = snapshot.latches;
    for (int i = 0; i < count; ++i) {
        const AL_TStreamSection& section = meta->pSections[i];
        // Only a start flag on section 0 opens a picture; a start flag on a later section is not
        // acted on.
        if (i == 0 && (section.eFlags & SECTION_START_OF_PICTURE)) {
            StartPicture(snapshot, source);
        }
        // Logs on every logFreq-th frame: every section when detailed logging is latched,
        // otherwise only the first section.
        if (latches.logFreq != 0 && GetFrameCounter() % latches.logFreq == 0 && (latches.logDetailedState || i == 0)) {
            SW_LOG_DEBUG(m_Log, "%u: delay %luus, section %d of %d, flags %x, len %d", GetFrameCounter(),
                         static_cast<unsigned long>(MicrosecondsSince(m_PictureTime27m)), i, count, section.eFlags,
                         static_cast<int>(section.uLength));
        }
        // Zero-length sections skip the range check, since nothing is read from them.
        if (section.uLength != 0 && !SectionFits(size, section)) {
            SW_LOG_ERROR(m_Log, "Section %d of %d (offset %u, length %u) lies outside the stream buffer of %zu bytes",
                         i, count, section.uOffset, section.uLength, size);
            continue;
        }
        // A filler section is never taken as an end of picture, even when that flag is also set. A
        // filler that fails completion is dropped.
        if (section.eFlags & SECTION_FILLER) {
            if (!FillSection(m_Log, data, size, section)) {
                continue;
            }
        } else if (section.eFlags & SECTION_END_OF_PICTURE) {
            EndPicture(snapshot);
            continue;
        }
        if (section.uLength != 0) {
            // Only the last section carries the picture time; with four sections, only section 3
            // does, and the others get an empty Pcr.
            const Cmf::Pcr pts = i == count - 1 ? Cmf::Pcr(m_PictureTime27m) : Cmf::Pcr();
            SendSection(snapshot, data, size, section.uOffset, section.uLength, pts, i, count);
        }
    }
}

// Concatenates every non-empty section that fits into one slice, joining wrapped ones end part
// then start part. The slice goes out as one video access unit with the source's 27 MHz stamp, or
// NO_PTS when the source has none.
void VcuEncoderHandOff::PutAccessUnit(const Snapshot_t& snapshot, AL_TBuffer* stream, AL_TBuffer* source)
{
    const AL_TStreamMetaData* meta = GetSections(stream);
    uint8_t* data = AL_Buffer_GetData(stream);
    const size_t size = AL_Buffer_GetSize(stream);
    const int count = meta ? meta->uNumSection : 0;
    // total also counts sections that are skipped later, so it bounds written and the copies below
    // stay inside the slice.
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        total += meta->pSections[i].uLength;
    }
    XP::CByteSlice bytes(total);
    size_t written = 0;
    for (int i = 0; i < count; ++i) {
        const AL_TStreamSection& section = meta->pSections[i];
        if (section.uLength == 0 || !SectionFits(size, section)) {
            continue;
        }
        if ((section.eFlags & SECTION_FILLER) && !FillSection(m_Log, data, size, section)) {
            continue;
        }
        const size_t untilEnd = size - section.uOffset;
        const size_t head = std::min<size_t>(section.uLength, untilEnd);
        std::memcpy(bytes.Data() + written, data + section.uOffset, head);
        if (head < section.uLength) {
            SW_LOG_DEBUG(m_Log, "VcuEncoder:: The remaining size %u is less than section size %u, %d of %d sections",
                         static_cast<unsigned>(untilEnd), section.uLength, i, count);
            std::memcpy(bytes.Data() + written + head, data, section.uLength - head);
        }
        written += section.uLength;
    }
    // Sections left out (a filler that failed) leave no stale bytes behind in the unit.
    bytes.SetLength(written);
    const AL_TPtsMetaData* pts = GetPts(source);
    const Cmf::AccessUnit unit(bytes, Cmf::Pcr(pts ? pts->uPts27m : NO_PTS), Cmf::Pcr());
    const Cmf::VideoAccessUnit videoUnit(unit, m_CodecInfo);
    for (const AccessUnitFunctor& receiver : snapshot.accessUnits) {
        receiver(videoUnit);
    }
}

// Works only inside data[0..length-1]. Bytes are changed before the end check, so a false return
// can still leave the section modified. If no 0xFF byte comes before the last byte, nothing is
// filled. Example: 00 FF 12 34 80 becomes 00 FF FF FF 80.
bool VcuEncoderHandOff::FillSectionFillerData(log4cpp::Category& log, uint8_t* data, uint32_t length)
{
    if (length <= FILLER_MIN_LENGTH) {
        SW_LOG_ERROR(log, "section length %u must be higher than 4", length);
        return false;
    }
    uint8_t* last = data + length - 1;
    uint8_t* first = std::find(data, last, FILLER_BYTE);
    std::fill(first, last, FILLER_BYTE);
    if (*last != FILLER_END) {
        SW_LOG_ERROR(log, " secotion must end with 0x80");
        return false;
    }
    return true;
}
