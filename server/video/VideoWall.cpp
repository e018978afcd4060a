/*
 * Every wall and decoder setting lives in an atomic: UpdateVars fills them from the engine, and
 * ExecuteOp and HandleEvent later update them through Store, which sets the dirty flag only when a
 * value really changes. A commit event or a decoder change calls PostCommit, which queues
 * CommitConfig on the schedule. CommitConfig takes the dirty flag and recomputes the crop with
 * UpdateInputConfig. It then builds the record from Template and lets GetVpssConfig choose the
 * scaler mode and sizes. The record goes to the scaler only when an output format is known and any
 * crop lies inside the input picture.
 */
#include "video/VideoWall.h"

#include "csf/CCsfServer.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "ipmx/IpmxCommon.h"
#include "video/EventValue.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

// The user name passed to GetVar on every read.
constexpr char DB_AUTH_USER[] = "csf.server";
// The decoder's instance: its four variables below are followed as sinks and read into the decoder
// fields.
const CSF::COid DECODER_INST(".1");
const char* const DECODER_SINKS[] = {"videodecodeNativeFormat", "videodecodeOutputFormat",
                                     "videodecodeOutputChromaFormat", "videodecodeAspectRatioMode"};

// Modes 1 and 3 are handled the same way (the panel's format is the output); mode 2 scales to the
// decoder's output format.
constexpr uint32_t WALL_MODE_PANEL = 1;
constexpr uint32_t WALL_MODE_SCALE = 2;
constexpr uint32_t WALL_MODE_PANEL_ALT = 3;
// The videodecodeAspectRatioMode value that makes GetVpssConfig use the bordered aspect-ratio
// region.
constexpr uint32_t ASPECT_RATIO_KEEP = 1;
// Ids run down a column before moving right; for example panel 6 gives column (6-1)/4 = 1 and row
// (6-1)%4 = 1.
constexpr uint32_t PANELS_PER_COLUMN = 4;
constexpr uint32_t LAST_PANEL_ID = 16;

struct MatrixSize_t {
    uint32_t columns;
    uint32_t rows;
};

// Any unknown matrix value is 1x1, so GetCropResolution never divides by zero.
MatrixSize_t MatrixSize(uint32_t matrix)
{
    switch (matrix) {
    case VideoWall::DISPLAY_MATRIX_2X2: return {2, 2};
    case VideoWall::DISPLAY_MATRIX_3X3: return {3, 3};
    case VideoWall::DISPLAY_MATRIX_3X1: return {3, 1};
    case VideoWall::DISPLAY_MATRIX_1X3: return {1, 3};
    default: return {1, 1};
    }
}

// Column and row of a panel; ids 1 and outside 2-16 are the top-left panel.
void PanelPosition(uint32_t panel, uint32_t& column, uint32_t& row)
{
    column = 0;
    row = 0;
    // Panel 1 gives 0, 0 from the formula as well; the check keeps id 0 from wrapping and ignores
    // ids above 16. Panel 16 gives column 3 and row 3, which lies outside a 3x3 grid; CropFits
    // rejects that crop.
    if (panel >= 2 && panel <= LAST_PANEL_ID) {
        column = (panel - 1) / PANELS_PER_COLUMN;
        row = (panel - 1) % PANELS_PER_COLUMN;
    }
}

// Only the sizes are compared, so a change of frame rate or scan type alone still leaves the
// scaler in bypass.
bool SizesDiffer(const IpmxCommon::VideoInfo_t& a, const IpmxCommon::VideoInfo_t& b)
{
    return a.width != b.width || a.height != b.height;
}

} // namespace

VpssController::VpssConfig_t VideoWall::Template()
{
    VpssController::VpssConfig_t config;
    config.inputX = 0;
    config.inputY = 0;
    config.inputWidth = 3840;
    config.inputHeight = 2160;
    config.inputFrameRate = VIDEO_FRAME_RATE_60;
    config.chromaFormat = VIDEO_CHROMA_YCBCR422;
    config.outputWidth = 3840;
    config.outputHeight = 2160;
    config.outputFrameRate = VIDEO_FRAME_RATE_60;
    config.outputScanType = VIDEO_SCAN_PROGRESSIVE;
    // GetVpssConfig overwrites the sizes, rates, chroma and region, but sets the mode only for
    // wall modes 1 to 3, so any other mode keeps this bypass.
    config.mode = VpssController::VPSS_MODE_BYPASS;
    config.region = {2, 3840, 2160, 0, 0, 0, 0};
    return config;
}

VideoWall::VideoWall(const CSF::COid& inst, CSF::CCsfServer& server, XP::CSchedule& schedule, VpssController& vpss)
    : m_Log(log4cpp::Category::getInstance("sw.videowall")),
      m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_Vpss(vpss),
      m_Inst(inst)
{
    (void)server.RegCsfEventHandler(this);
    (void)m_Engine.CreateGroup("VideoWall", m_Inst, this, CSF::CParam(), CSF::CParam(), CSF::CParam());
    // Registered before the first read, so a decoder change made after the values are read still
    // reaches HandleEvent.
    for (const char* name : DECODER_SINKS) {
        (void)m_Engine.RegisterVarSink(name, this, DECODER_INST.OidStr());
    }
    UpdateVars();
    // UpdateVars has just set the dirty flag, so this first commit always does its work, on the
    // constructing thread.
    CommitConfig();
}

VideoWall::~VideoWall()
{
    // The sinks go first, so no further decoder event posts a commit while the pending ones are
    // cancelled.
    for (const char* name : DECODER_SINKS) {
        (void)m_Engine.UnregisterVarSink(name, this, DECODER_INST.OidStr());
    }
    // The same lock PostCommit takes, so no commit can be added while the list is cancelled and
    // cleared.
    std::lock_guard<std::mutex> lock(m_CommitLock);
    for (auto& commit : m_Commits) {
        commit.Cancel();
    }
    m_Commits.clear();
}

void VideoWall::UpdateVars()
{
    // A variable that is missing or does not parse reads as 0 here.
    m_Mode = Read("videowallMode", m_Inst);
    m_Matrix = Read("videowallMatrix", m_Inst);
    m_PanelId = Read("videowallPanelId", m_Inst);
    m_CropX = Read("videowallCropX", m_Inst);
    m_CropY = Read("videowallCropY", m_Inst);
    m_CropWidth = Read("videowallCropWidth", m_Inst);
    m_CropHeight = Read("videowallCropHeight", m_Inst);
    m_Top = Read("videowallTopPixels", m_Inst);
    m_Bottom = Read("videowallBottomPixels", m_Inst);
    m_Left = Read("videowallLeftPixels", m_Inst);
    m_Right = Read("videowallRightPixels", m_Inst);
    m_InputFormat = Read("videodecodeNativeFormat", DECODER_INST);
    m_DecoderOutputFormat = Read("videodecodeOutputFormat", DECODER_INST);
    m_PanelRotation = Read("videowallPanelRotation", m_Inst);
    m_DecoderChroma = Read("videodecodeOutputChromaFormat", DECODER_INST);
    m_PanelResolution = Read("videowallPanelResolution", m_Inst);
    m_PanelFrameRate = Read("videowallPanelFrameRate", m_Inst);
    // This needs both the panel resolution and the frame rate, so it must stay after the reads of
    // both.
    m_PanelFormat = PanelFormat();
    m_AspectRatioMode = Read("videodecodeAspectRatioMode", DECODER_INST);
    m_Dirty = true;
}

CSF::CRet VideoWall::ExecuteOp(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine&)
{
    // Each row pairs a label with a pointer to the field it sets. Only these nine labels are
    // taken; any other label, such as the crop or the rotation, is ignored. A value that does not
    // parse is stored as 0.
    struct Row_t {
        const char* label;
        std::atomic<uint32_t> VideoWall::*field;
    };
    static const Row_t ROWS[] = {
        {"videowallMode", &VideoWall::m_Mode},
        {"videowallMatrix", &VideoWall::m_Matrix},
        {"videowallPanelId", &VideoWall::m_PanelId},
        {"videowallTopPixels", &VideoWall::m_Top},
        {"videowallLeftPixels", &VideoWall::m_Left},
        {"videowallBottomPixels", &VideoWall::m_Bottom},
        {"videowallRightPixels", &VideoWall::m_Right},
        {"videowallPanelResolution", &VideoWall::m_PanelResolution},
        {"videowallPanelFrameRate", &VideoWall::m_PanelFrameRate},
    };
    const std::string& label = op.Label();
    const uint32_t value = op.Value().ToUInt32(0);
    for (const Row_t& row : ROWS) {
        if (label != row.label) {
            continue;
        }
        Store(this->*row.field, value);
        if (row.field == &VideoWall::m_PanelResolution || row.field == &VideoWall::m_PanelFrameRate) {
            // Both halves are kept, so one transaction that sets both sees both.
            Store(m_PanelFormat, PanelFormat());
        }
        break;
    }
    return CSF::CRet();
}

void VideoWall::HandleCsfEvent(CsfEvent_e event)
{
    // Several events can come before the schedule runs; a commit is posted only if something
    // changed.
    if (event == CSF_EVENT_COMMIT) {
        if (m_Dirty) {
            PostCommit();
        }
    } else if (event == CSF_EVENT_TXN_REFUSED) {
        // The group kept its values: what the refused operations stored must not be applied.
        UpdateVars();
        // Posted without checking the flag, although UpdateVars has just set it anyway.
        PostCommit();
    }
}

void VideoWall::HandleEvent(const std::string& label, const CSF::COid& inst, const std::string& oldVal,
                            const std::string& newVal, const CSF::CParam&)
{
    m_Log.debug("%s label %s, inst %s, oldVal %s, newVal %s", "HandleEvent", label.c_str(), inst.OidStr().c_str(),
                oldVal.c_str(), newVal.c_str());
    // A parse failure and a real 0 are both dropped, so these events never set a decoder field to
    // 0.
    const uint32_t value = EventValue::Parse(newVal);
    if (value == 0) {
        return;
    }
    if (label == "videodecodeNativeFormat") {
        Store(m_InputFormat, value);
    } else if (label == "videodecodeOutputFormat") {
        Store(m_DecoderOutputFormat, value);
    } else if (label == "videodecodeOutputChromaFormat") {
        Store(m_DecoderChroma, value);
    } else if (label == "videodecodeAspectRatioMode") {
        Store(m_AspectRatioMode, value);
    } else {
        return;
    }
    // This goes through the commit path, so a value equal to the stored one posts nothing.
    HandleCsfEvent(CSF_EVENT_COMMIT);
}

void VideoWall::GetCropResolution(DisplayType_e format, uint32_t matrix, uint32_t& width, uint32_t& height)
{
    const IpmxCommon::VideoInfo_t info = IpmxCommon::GetTranslateVideoInfo(format);
    const MatrixSize_t size = MatrixSize(matrix);
    // Integer division: 3840x2160 in a 3x3 matrix gives 1280x720 tiles, and in 3x1 gives
    // 1280x2160.
    width = info.width / size.columns;
    height = info.height / size.rows;
}

void VideoWall::GetCropCoordinates(PanelId_e panel, uint32_t width, uint32_t height, uint32_t& x, uint32_t& y)
{
    uint32_t column = 0;
    uint32_t row = 0;
    PanelPosition(panel, column, row);
    // In a 2x2 matrix on 3840x2160 the tile is 1920x1080, so panel 6 (column 1, row 1) starts at
    // 1920, 1080.
    x = width * column;
    y = height * row;
}

void VideoWall::UpdateInputConfig()
{
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    GetCropResolution(static_cast<DisplayType_e>(m_InputFormat.load()), m_Matrix, tileWidth, tileHeight);
    uint32_t x = 0;
    uint32_t y = 0;
    GetCropCoordinates(m_PanelId, tileWidth, tileHeight, x, y);
    // Bezels wider than the tile are not subtracted; the sums are 64-bit so huge values cannot wrap.
    const uint64_t horizontal = uint64_t(m_Left) + m_Right;
    const uint64_t vertical = uint64_t(m_Top) + m_Bottom;
    // With a 1280x720 tile and left and right bezels of 10, the width is 1260 and x moves 10 to
    // the right. If the bezels add up to more than the tile, the full tile width is kept.
    m_CropWidth = horizontal <= tileWidth ? tileWidth - uint32_t(horizontal) : tileWidth;
    m_CropHeight = vertical <= tileHeight ? tileHeight - uint32_t(vertical) : tileHeight;
    m_CropX = x + m_Left;
    m_CropY = y + m_Top;
    // The crop is published on every commit, even when CommitConfig then skips the scaler.
    Publish("videowallCropX", m_CropX);
    Publish("videowallCropY", m_CropY);
    Publish("videowallCropWidth", m_CropWidth);
    Publish("videowallCropHeight", m_CropHeight);
}

void VideoWall::GetVpssConfig(VpssController::VpssConfig_t& config)
{
    const auto inputFormat = static_cast<DisplayType_e>(m_InputFormat.load());
    const IpmxCommon::VideoInfo_t input = IpmxCommon::GetTranslateVideoInfo(inputFormat);
    const uint32_t mode = m_Mode;
    // This stored format is what CommitConfig checks: a 0 here, from an unread panel or decoder
    // format, skips the scaler.
    if (mode == WALL_MODE_PANEL || mode == WALL_MODE_PANEL_ALT) {
        m_OutputFormat = m_PanelFormat.load();
    } else {
        m_OutputFormat = m_DecoderOutputFormat.load();
    }
    const auto outputFormat = static_cast<DisplayType_e>(m_OutputFormat.load());
    const IpmxCommon::VideoInfo_t output = IpmxCommon::GetTranslateVideoInfo(outputFormat);
    if (mode == WALL_MODE_PANEL || mode == WALL_MODE_PANEL_ALT) {
        // Any matrix other than 1x1 always crops, because a tile is only part of the input even
        // when the sizes match.
        if (m_Matrix != DISPLAY_MATRIX_1X1) {
            config.mode = VpssController::VPSS_MODE_CROP_SCALE;
        } else {
            config.mode =
                SizesDiffer(input, output) ? VpssController::VPSS_MODE_SCALE : VpssController::VPSS_MODE_BYPASS;
        }
    } else if (mode == WALL_MODE_SCALE) {
        config.mode = SizesDiffer(input, output) ? VpssController::VPSS_MODE_SCALE : VpssController::VPSS_MODE_BYPASS;
    }
    // The borders come from the two formats' resolutions and are used only in the aspect-keeping
    // case below.
    const IpmxCommon::VideoAspectRatioInfo_t picture = IpmxCommon::GetTranslateVideoAspectRatioInfo(
        IpmxCommon::GetTranslateVideoResolution(inputFormat), IpmxCommon::GetTranslateVideoResolution(outputFormat));

    config.inputX = 0;
    config.inputY = 0;
    config.inputWidth = input.width;
    config.inputHeight = input.height;
    config.outputWidth = output.width;
    config.outputHeight = output.height;
    config.region = {2, output.width, output.height, 0, 0, 0, 0};
    // A zero width or height from the aspect lookup falls back to the full output region.
    if (m_AspectRatioMode == ASPECT_RATIO_KEEP && config.mode == VpssController::VPSS_MODE_SCALE &&
        picture.width != 0 && picture.height != 0) {
        config.outputWidth = picture.width;
        config.outputHeight = picture.height;
        config.region = {1, picture.width, picture.height, picture.left, picture.right, picture.top, picture.bottom};
    } else if (config.mode == VpssController::VPSS_MODE_CROP_SCALE) {
        config.inputX = m_CropX;
        config.inputY = m_CropY;
        config.inputWidth = m_CropWidth;
        config.inputHeight = m_CropHeight;
    }
    config.inputFrameRate = input.frameRate;
    // The chroma is always RGB444, whatever the decoder chroma field or Template holds.
    config.chromaFormat = VIDEO_CHROMA_RGB444;
    config.outputFrameRate = output.frameRate;
    config.outputScanType = output.scanType;
}

void VideoWall::CommitConfig()
{
    // Cleared first: a change stored while this commit runs posts a commit of its own.
    if (!m_Dirty.exchange(false)) {
        return;
    }
    UpdateInputConfig();
    VpssController::VpssConfig_t config = Template();
    GetVpssConfig(config);
    // GetVpssConfig has just stored this field.
    if (m_OutputFormat == 0) {
        SW_LOG_DEBUG(m_Log, "no output format: scaler left as it is");
    } else if (config.mode == VpssController::VPSS_MODE_CROP_SCALE && !CropFits()) {
        SW_LOG_ERROR(m_Log,
                     "panel %u of matrix %u with bezels %u/%u/%u/%u leaves no picture to crop: scaler left as it is",
                     m_PanelId.load(), m_Matrix.load(), m_Left.load(), m_Right.load(), m_Top.load(), m_Bottom.load());
    } else {
        (void)m_Vpss.Configure(config);
    }
    Publish("videowallVideoOutputFormat", m_OutputFormat);
    DumpConfig();
}

void VideoWall::DumpConfig()
{
    if (!m_Log.isDebugEnabled()) {
        return;
    }
    m_Log.debug("%s", "DumpConfig");
    m_Log.debug("%s  videowallMode:[%d]", "DumpConfig", int(m_Mode.load()));
    m_Log.debug("%s  displayMatrix:[%d]", "DumpConfig", int(m_Matrix.load()));
    m_Log.debug("%s  cropX:[%d]", "DumpConfig", int(m_CropX.load()));
    m_Log.debug("%s  cropY:[%d]", "DumpConfig", int(m_CropY.load()));
    m_Log.debug("%s  cropWidth:[%d]", "DumpConfig", int(m_CropWidth.load()));
    m_Log.debug("%s  cropHeight:[%d]", "DumpConfig", int(m_CropHeight.load()));
    m_Log.debug("%s  displayFormat:[%d]", "DumpConfig", int(m_PanelFormat.load()));
    m_Log.debug("%s  panelRotation:[%d]", "DumpConfig", int(m_PanelRotation.load()));
}

bool VideoWall::CropFits() const
{
    const IpmxCommon::VideoInfo_t input =
        IpmxCommon::GetTranslateVideoInfo(static_cast<DisplayType_e>(m_InputFormat.load()));
    // The sums are 64-bit so they cannot wrap. Panel 16 in 3x3 on 3840 wide gives x = 3840 and
    // right = 5120, so the crop is rejected.
    const uint64_t right = uint64_t(m_CropX) + m_CropWidth;
    const uint64_t bottom = uint64_t(m_CropY) + m_CropHeight;
    return m_CropWidth != 0 && m_CropHeight != 0 && right <= input.width && bottom <= input.height;
}

void VideoWall::Store(std::atomic<uint32_t>& field, uint32_t value)
{
    // exchange returns the old value; writing the same value again leaves the flag alone, so it
    // causes no new commit.
    if (field.exchange(value) != value) {
        m_Dirty = true;
    }
}

uint32_t VideoWall::PanelFormat() const
{
    // Both fields start at 0 until UpdateVars reads them.
    return IpmxCommon::GetTranslateVideoFormat(static_cast<VideoResolution_e>(m_PanelResolution.load()),
                                               static_cast<VideoFrameRate_e>(m_PanelFrameRate.load()));
}

uint32_t VideoWall::Read(const char* name, const CSF::COid& inst) const
{
    return m_Engine.GetVar(DB_AUTH_USER, name, inst, true).Val().ToUInt32(0);
}

void VideoWall::Publish(const char* name, uint32_t value)
{
    (void)m_Engine.UpdateVar(name, m_Inst, std::to_string(value), false, CSF::CParam(), true);
}

void VideoWall::PostCommit()
{
    std::lock_guard<std::mutex> lock(m_CommitLock);
    // Finished events are dropped so the list stays short; pending ones are kept so the destructor
    // can cancel them. If several commits are pending, the later ones find the flag clear and
    // return at once.
    m_Commits.erase(std::remove_if(m_Commits.begin(), m_Commits.end(),
                                   [](const XP::CSchedule::CEvent& e) { return !e.IsPending(); }),
                    m_Commits.end());
    m_Commits.push_back(m_Schedule.AddEvent([this] { CommitConfig(); }, 0, false));
}
