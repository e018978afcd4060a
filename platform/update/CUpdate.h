#pragma once
// Stand-in of the update library's base class: an updater derives from it, reports progress
// through the virtual Progress (done of total) and keeps the installation stage. The base
// holds the current percentage and stage and the percentage and stage last published, which
// the derived updater reads and writes; it publishes nothing itself.
//
// Threads: the four values are atomics, so a progress report on the installation thread and
// a reader elsewhere never race; a derived class that compares and publishes them does so on
// one thread.
#include <atomic>
#include <cstdint>

class CUpdate {
public:
    enum UpdateStages_e : uint32_t {
        UPDATE_STAGE_BEGIN = 0,      // an installation has begun
        UPDATE_STAGE_INSTALLING = 1, // the image is being installed
        UPDATE_STAGE_ENDED = 3,      // the installation ended, whatever its result
    };

    // Nothing is known to have been published yet.
    static constexpr uint32_t NOT_PUBLISHED = UINT32_MAX;

    CUpdate() = default;
    virtual ~CUpdate() = default;
    CUpdate(const CUpdate&) = delete;
    CUpdate& operator=(const CUpdate&) = delete;

    // done of total as a whole percentage (0 when total is 0), kept as the current percentage.
    virtual void Progress(uint32_t done, uint32_t total);

    uint32_t GetPercentage() const { return m_Percentage.load(); }
    UpdateStages_e GetStage() const { return static_cast<UpdateStages_e>(m_Stage.load()); }

    // done * 100 / total in unsigned 32-bit arithmetic; 0 when total is 0.
    static uint32_t Percentage(uint32_t done, uint32_t total);

protected:
    void SetPercentage(uint32_t percentage) { m_Percentage = percentage; }
    void SetStage(UpdateStages_e stage) { m_Stage = stage; }
    uint32_t GetPublishedPercentage() const { return m_PublishedPercentage.load(); }
    void SetPublishedPercentage(uint32_t percentage) { m_PublishedPercentage = percentage; }
    uint32_t GetPublishedStage() const { return m_PublishedStage.load(); }
    void SetPublishedStage(uint32_t stage) { m_PublishedStage = stage; }

private:
    std::atomic<uint32_t> m_Percentage{0};
    std::atomic<uint32_t> m_Stage{UPDATE_STAGE_BEGIN};
    std::atomic<uint32_t> m_PublishedPercentage{NOT_PUBLISHED};
    std::atomic<uint32_t> m_PublishedStage{NOT_PUBLISHED};
};
