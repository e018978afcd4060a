/*
 * Builds the test-mode group for the unit's side and follows its enable switch through three
 * stages: ExecuteOp stores the written switch, HandleCsfEvent turns a commit into a CommitConfig
 * posted on the schedule, and CommitConfig starts a chain of UpdateStatus runs that republish
 * format, chroma and depth from the video rows. m_Dirty links a write to the commit that applies
 * it, and m_StatusEvent holds the one pending refresh, which is swapped or cancelled only under
 * m_EventLock.
 */
#include "core/TestModeController.h"

#include "common/VideoTypes.h"
#include "core/CommonInterface.h"
#include "core/DiscoverFeatures.h"
#include "csf/CCsfServer.h"
#include "csf/COpS.h"
#include "ipmx/IpmxCommon.h"

#include <log4cpp/Category.hh>

namespace {

// The user name passed to the data engine on every parameter read in ReadNumber.
constexpr char DB_AUTH_USER[] = "csf.server";

// Parameters of the two sides; the controller's group is the one of its unit mode.
struct Side_t {
    const char* group;
    const char* enable;
    const char* format;
    const char* chroma;
    const char* depth;
};
constexpr Side_t ENCODE_SIDE = {"TestModeEncode", "testmodeencodeEnable", "testmodeencodeVideoFormat",
                                "testmodeencodeVideoChromaFormat", "testmodeencodeVideoColorDepth"};
constexpr Side_t DECODE_SIDE = {"TestModeDecode", "testmodedecodeEnable", "testmodedecodeVideoFormat",
                                "testmodedecodeVideoChromaFormat", "testmodedecodeVideoColorDepth"};

// Any unit mode other than transmitter or receiver gives null, and every caller then skips its
// group work.
const Side_t* SideOf(UnitMode_e mode)
{
    switch (mode) {
    case UNIT_MODE_TRANSMITTER: return &ENCODE_SIDE;
    case UNIT_MODE_RECEIVER: return &DECODE_SIDE;
    default: return nullptr;
    }
}

// Instances the published format is taken from.
const CSF::COid HDMI_INPUT_ROW(".1");
// The encoder row is picked in TransmitterStatus: ".1" when the JPEG XS feature is present, ".2"
// otherwise.
const CSF::COid DECODER_ROW(".1");
const CSF::COid JPEGXS_ENCODER_ROW(".1");
const CSF::COid AVC_HEVC_ENCODER_ROW(".2");

} // namespace

TestModeController::TestModeController(const CSF::COid& inst, CSF::CCsfServer& server, XP::CSchedule& schedule,
                                       IpmxFpgaHal& ipmx)
    : m_Log(log4cpp::Category::getInstance("sw.testmodeController")),
      m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_IpmxFpgaHal(ipmx),
      m_Inst(inst),
      m_UnitMode(UNIT_MODE_INVALID),
      m_Enable(0),
      m_Dirty(false),
      m_JpegXs(DiscoverFeatures::Instance()->IsFeatureSupported(DiscoverFeatures::FEATURE_IPMX_JPEGXS))
{
    (void)server.RegCsfEventHandler(this);
    // Read once here and never again; BuildDataGroup and UpdateVars both choose their side from
    // it, so it must be set before they run.
    m_UnitMode = CommonInterface::GetUnitMode(m_Engine, m_Log);
    BuildDataGroup();
    // UpdateVars marks the state dirty, so the commit posted next really runs instead of returning
    // at once.
    UpdateVars();
    (void)m_Schedule.AddEvent([this] { CommitConfig(); }, 0, false);
}

TestModeController::~TestModeController()
{
    // Stops a refresh still pending on the shared schedule from calling back into a destroyed
    // object.
    CancelRefresh();
}

void TestModeController::HandleEvent(const std::string&, const CSF::COid&, const std::string&, const std::string&,
                                     const CSF::CParam&)
{
}

CSF::CRet TestModeController::ExecuteOp(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine&)
{
    const std::string& label = op.Label();
    m_Log.debug("%s(%u) %s", __func__, static_cast<unsigned>(__LINE__), label.c_str());
    // Both labels are accepted whichever side this unit is; a value that cannot be read as a
    // number counts as 0.
    if (label == ENCODE_SIDE.enable || label == DECODE_SIDE.enable) {
        const uint32_t value = op.Value().ToUInt32(0);
        // exchange returns the previous value, so writing 1 when the switch is already 1 leaves
        // the dirty flag untouched.
        if (m_Enable.exchange(value) != value) {
            m_Dirty = true;
        }
    }
    return CSF::CRet();
}

void TestModeController::HandleCsfEvent(CsfEvent_e event)
{
    if (event == CSF_EVENT_TXN_REFUSED) {
        // The table kept the stored switch: a later, unrelated commit must not apply the
        // refused one.
        DropPending();
        return;
    }
    // Commits that change nothing in this group, and every other event, leave the running refresh
    // alone.
    if (event != CSF_EVENT_COMMIT || !m_Dirty) {
        return;
    }
    // The refresh stops before the commit is queued; CommitConfig then restarts it only if the new
    // switch is on.
    CancelRefresh();
    PostCommit();
}

void TestModeController::DropPending()
{
    if (const Side_t* side = SideOf(m_UnitMode)) {
        // Restores m_Enable from the stored parameter, which still holds the value from before the
        // refused write.
        m_Enable = ReadNumber(side->enable, m_Inst);
    }
    m_Dirty = false;
}

void TestModeController::BuildDataGroup()
{
    if (const Side_t* side = SideOf(m_UnitMode)) {
        (void)m_Engine.CreateGroup(side->group, m_Inst, this, CSF::CParam(), CSF::CParam(), CSF::CParam());
    }
}

void TestModeController::UpdateVars()
{
    if (const Side_t* side = SideOf(m_UnitMode)) {
        m_Enable = ReadNumber(side->enable, m_Inst);
    }
    // Set even when the mode has no side; CommitConfig then runs once and posts nothing unless the
    // switch reads as on.
    m_Dirty = true;
}

void TestModeController::CommitConfig()
{
    // Cleared before the switch is read: a write that lands during this commit marks it dirty
    // again, and the commit its event posts sees it.
    if (!m_Dirty.exchange(false)) {
        return;
    }
    if (m_UnitMode == UNIT_MODE_INVALID || m_UnitMode == UNIT_MODE_INVALID_3) {
        m_Log.error("%s(%u) Unit mode(%u) is not invalid", __func__, static_cast<unsigned>(__LINE__),
                    static_cast<unsigned>(m_UnitMode));
    }
    // A refresh that was running while the commit event cancelled its predecessor has posted
    // a successor since; only this thread runs refreshes, so cancelling here ends that chain.
    CancelRefresh();
    // Only ENABLE_ON restarts the chain, with no delay for the first run; any other value leaves
    // the refresh cancelled, so turning the switch off stops publishing.
    if (m_Enable == ENABLE_ON) {
        XP::CSchedule::CEvent next = m_Schedule.AddEvent([this] { UpdateStatus(); }, 0, false);
        std::lock_guard<std::mutex> lock(m_EventLock);
        m_StatusEvent = std::move(next);
    }
}

void TestModeController::UpdateStatus()
{
    const Side_t* side = SideOf(m_UnitMode);
    if (!side) {
        return;
    }
    // A receiver reports its decoder output; every other mode that reaches this point has a side
    // and is treated as a transmitter.
    const Status_t status = m_UnitMode == UNIT_MODE_RECEIVER ? ReceiverStatus() : TransmitterStatus();
    (void)m_Engine.UpdateVar(side->format, m_Inst, std::to_string(status.format));
    (void)m_Engine.UpdateVar(side->chroma, m_Inst, std::to_string(status.chroma));
    (void)m_Engine.UpdateVar(side->depth, m_Inst, std::to_string(status.depth));
    // The handle holds the event running now: the commit, the only other poster, runs on this
    // thread and cancels the chain before it posts, so nothing pending is overwritten here.
    XP::CSchedule::CEvent next = m_Schedule.AddEvent([this] { UpdateStatus(); }, REFRESH_MS, false);
    std::lock_guard<std::mutex> lock(m_EventLock);
    m_StatusEvent = std::move(next);
}

TestModeController::Status_t TestModeController::ReceiverStatus() const
{
    const CSF::COid& row = DECODER_ROW;
    Status_t status;
    status.format = ReadNumber("videowallVideoOutputFormat", row);
    // With no output format stored, the format is derived from the manual resolution and frame
    // rate.
    if (status.format == DISPLAY_TYPE_NONE) {
        status.format = IpmxCommon::GetTranslateVideoFormat(
            static_cast<VideoResolution_e>(ReadNumber("videodecodeManualResolution", row)),
            static_cast<VideoFrameRate_e>(ReadNumber("videodecodeManualFrameRate", row)));
    }
    status.chroma = ReadNumber("videodecodeOutputChromaFormat", row);
    if (status.chroma == VIDEO_CHROMA_NONE) {
        // A stored chroma of NONE is published as 4:2:2 rather than as NONE.
        status.chroma = VIDEO_CHROMA_YCBCR422;
    }
    status.depth = ReadNumber("videodecodeOutputColorDepth", row);
    if (status.depth == VIDEO_COLOR_DEPTH_NONE) {
        // Likewise, a stored depth of NONE is published as 10 bits.
        status.depth = VIDEO_COLOR_DEPTH_10;
    }
    return status;
}

TestModeController::Status_t TestModeController::TransmitterStatus() const
{
    const CSF::COid& encoder = m_JpegXs ? JPEGXS_ENCODER_ROW : AVC_HEVC_ENCODER_ROW;
    Status_t status;
    status.format = ReadNumber("hdmiinputVideoFormat", HDMI_INPUT_ROW);
    if (status.format == DISPLAY_TYPE_NONE) {
        status.format = IpmxCommon::GetTranslateVideoFormat(
            static_cast<VideoResolution_e>(ReadNumber("videoencodeManualResolution", encoder)),
            static_cast<VideoFrameRate_e>(ReadNumber("videoencodeManualFrameRate", encoder)));
    }
    VideoChromaFormat_e chroma = VIDEO_CHROMA_NONE;
    VideoColorDepth_e depth = VIDEO_COLOR_DEPTH_NONE;
    // Chroma and depth start as NONE; whichever one is still NONE after the translation of the
    // HDMI input values falls back to the encoder's stored setting.
    CommonInterface::GetTranslateInputVideoChromaFormat(
        static_cast<VideoChromaFormat_e>(ReadNumber("hdmiinputVideoChromaFormat", HDMI_INPUT_ROW)),
        static_cast<VideoColorDepth_e>(ReadNumber("hdmiinputVideoBitDepth", HDMI_INPUT_ROW)), chroma, depth);
    status.chroma = chroma != VIDEO_CHROMA_NONE ? chroma : ReadNumber("videoencodeChromaFormat", encoder);
    status.depth = depth != VIDEO_COLOR_DEPTH_NONE ? depth : ReadNumber("videoencodeColorDepth", encoder);
    return status;
}

uint32_t TestModeController::ReadNumber(const std::string& name, const CSF::COid& inst) const
{
    // A missing or non-numeric value reads as 0, which callers then compare against their NONE
    // values.
    return m_Engine.GetVar(DB_AUTH_USER, name, inst, true).Val().ToUInt32(0);
}

void TestModeController::PostCommit()
{
    (void)m_Schedule.AddEvent([this] { CommitConfig(); }, 0, false);
}

void TestModeController::CancelRefresh()
{
    std::lock_guard<std::mutex> lock(m_EventLock);
    // Taken under the lock because the commit on a server thread and the refresh on the schedule
    // thread both touch the handle.
    m_StatusEvent.Cancel();
}
