#pragma once
// The logic's register window on a simulated unit: an IMemAdapter over the real window (the
// sparse "/dev/mem" file) that hands every access inside a range a model claimed to that
// model, and every other access to the real window unchanged. Put behind
// FpgaMemAdapter::Instance(), it lets models show behaviour where plain memory shows zeros.
// Models are attached before the window is put in use and stay until it is destroyed; any
// thread may access it. Its own lock guards only the table of claims and is never held while
// a model or the real window is called.
#include "mem/IMemAdapter.h"
#include "simlogic/ILogicModel.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace log4cpp {
class Category;
}

namespace SimLogic {

class LogicWindow : public IMemAdapter {
public:
    // backing must outlive the window.
    explicit LogicWindow(IMemAdapter& backing);
    ~LogicWindow() override;
    LogicWindow(const LogicWindow&) = delete;
    LogicWindow& operator=(const LogicWindow&) = delete;

    // Gives the model its claimed ranges. False, with nothing claimed and an error logged,
    // when a range is empty, runs past 4 GiB or overlaps one claimed before.
    bool Attach(std::shared_ptr<ILogicModel> model);
    // Names of the attached models, in order of attachment.
    std::vector<std::string> ModelNames() const;

    using IMemAdapter::Read;
    using IMemAdapter::Write;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;
    uint32_t Read(uint64_t address, uint32_t offset) override;
    void Write(uint64_t address, uint32_t offset, uint32_t value) override;
    bool IsValid() const override;
    void Lock() override;
    void Unlock() override;

private:
    struct Range_t {
        uint64_t end; // one past the last byte
        std::shared_ptr<ILogicModel> model;
    };

    std::shared_ptr<ILogicModel> OwnerOf(uint32_t offset) const;
    // Whether claims[index] is non-empty, inside 4 GiB and free of the table and of the claims
    // before it. Called with m_Lock held.
    bool ClaimFitsLocked(const std::vector<ILogicModel::Claim_t>& claims, size_t index) const;
    bool Overlaps(uint64_t first, uint64_t end) const;

    IMemAdapter& m_Backing;
    log4cpp::Category& m_Log;
    mutable std::mutex m_Lock;
    std::map<uint64_t, Range_t> m_Claims; // first byte -> range
    std::vector<std::shared_ptr<ILogicModel>> m_Models;
};

} // namespace SimLogic
