#pragma once
// The receiver's scaler setting: in its plain mode the decoded picture is scaled to the
// decoder's output format (with aspect-ratio borders when asked); as a video wall the part of
// the decoded picture that one display of the wall shows is cut out (matrix, panel position,
// bezels) and scaled to the panel's format. Owns the group "VideoWall", publishes the crop and
// the chosen output format, and hands the record to the scaler driver it is lent.
//
// Threads: ExecuteOp, HandleEvent and HandleCsfEvent run on the parameter server's threads and
// only store values (atomics) and post the commit; CommitConfig runs on the shared schedule
// thread (the first time on the constructing thread). No lock is held.
//
// Destruction: the owner stops the shared schedule's thread first; the destructor unregisters
// the sinks and cancels the commit still pending. The group and the event handler stay.
//
// Failures: nothing is reported. A panel outside the matrix or bezels that leave no picture
// skip the scaler with one error line; the crop and output format are still published.
#include "common/VideoTypes.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "hal/VpssController.h"
#include "xp/CSchedule.h"
#include "xp/CUncopyable.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
} // namespace CSF
namespace log4cpp {
class Category;
}

class VideoWall : public CSF::IManagedEventSink, public CSF::ICsfHandler, private XP::CUncopyable {
public:
    // Columns x rows: 2 is 2x2, 3 is 3x3, 4 is 3x1, 5 is 1x3; every other value 1x1.
    enum DisplayMatrix_e : uint32_t {
        DISPLAY_MATRIX_1X1 = 1,
        DISPLAY_MATRIX_2X2 = 2,
        DISPLAY_MATRIX_3X3 = 3,
        DISPLAY_MATRIX_3X1 = 4,
        DISPLAY_MATRIX_1X3 = 5,
    };
    // 1-16, column by column, four per column; anything else is the top-left panel.
    using PanelId_e = uint32_t;

    // The record every commit starts from.
    static VpssController::VpssConfig_t Template();

    // Registers the handler, creates the group, follows the decoder, reads the settings and
    // commits once on the calling thread.
    VideoWall(const CSF::COid& inst, CSF::CCsfServer& server, XP::CSchedule& schedule, VpssController& vpss);
    ~VideoWall() override;

    void HandleEvent(const std::string& label, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    void HandleCsfEvent(CsfEvent_e event) override;

    void UpdateVars();
    // Width and height of one tile of the format's picture.
    static void GetCropResolution(DisplayType_e format, uint32_t matrix, uint32_t& width, uint32_t& height);
    // Top-left corner of the panel's tile; 0, 0 for ids outside 2-16.
    static void GetCropCoordinates(PanelId_e panel, uint32_t width, uint32_t height, uint32_t& x, uint32_t& y);
    // Computes and publishes the crop of this panel.
    void UpdateInputConfig();
    // Fills the record from the current settings; stores the chosen output format.
    void GetVpssConfig(VpssController::VpssConfig_t& config);
    // Runs when dirty: crop, record, scaler, published output format, configuration log.
    void CommitConfig();
    void DumpConfig();

private:
    // False when the crop lies outside the input picture or is empty.
    bool CropFits() const;
    void Store(std::atomic<uint32_t>& field, uint32_t value);
    // The display type of the stored panel resolution and frame rate.
    uint32_t PanelFormat() const;
    uint32_t Read(const char* name, const CSF::COid& inst) const;
    void Publish(const char* name, uint32_t value);
    void PostCommit();

    log4cpp::Category& m_Log;
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    VpssController& m_Vpss;
    const CSF::COid m_Inst;

    std::atomic<uint32_t> m_Mode{2};
    std::atomic<uint32_t> m_Matrix{DISPLAY_MATRIX_3X3};
    std::atomic<uint32_t> m_PanelId{1};
    std::atomic<uint32_t> m_CropX{0};
    std::atomic<uint32_t> m_CropY{0};
    std::atomic<uint32_t> m_CropWidth{3840};
    std::atomic<uint32_t> m_CropHeight{2160};
    std::atomic<uint32_t> m_Top{0};
    std::atomic<uint32_t> m_Bottom{0};
    std::atomic<uint32_t> m_Left{0};
    std::atomic<uint32_t> m_Right{0};
    std::atomic<uint32_t> m_InputFormat{60};
    std::atomic<uint32_t> m_DecoderOutputFormat{60};
    std::atomic<uint32_t> m_PanelResolution{0};
    std::atomic<uint32_t> m_PanelFrameRate{0};
    std::atomic<uint32_t> m_PanelFormat{60};
    std::atomic<uint32_t> m_OutputFormat{60};
    std::atomic<uint32_t> m_PanelRotation{1};
    std::atomic<uint32_t> m_DecoderChroma{3};
    std::atomic<uint32_t> m_AspectRatioMode{1};
    std::atomic<bool> m_Dirty{true};

    std::mutex m_CommitLock;
    std::vector<XP::CSchedule::CEvent> m_Commits;
};
