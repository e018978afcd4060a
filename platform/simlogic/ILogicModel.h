#pragma once
// A behavioural model of one block of the programmable logic, for a simulated unit where the
// logic does not exist. A model claims ranges of register offsets in the logic's window and
// then answers every read and sees every write there, each strobe included, in order. The
// window calls it on the accessing thread while that thread holds the window's lock; a model
// that also runs a thread of its own guards its state with its own lock and never calls back
// into the window it is attached to.
#include <cstdint>
#include <string>
#include <vector>

class IMemAdapter;

namespace SimLogic {

class ILogicModel {
public:
    // Byte offsets [offset, offset + bytes) of the window.
    struct Claim_t {
        uint32_t offset;
        uint32_t bytes;
    };

    virtual ~ILogicModel() = default;

    virtual std::string Name() const = 0;
    // The ranges this model answers; asked once, when it is attached.
    virtual std::vector<Claim_t> Claims() const = 0;
    virtual uint32_t Read(uint32_t offset) = 0;
    virtual void Write(uint32_t offset, uint32_t value) = 0;
    // The real window behind the model, for models that also keep memory there (buffers,
    // rings). It outlives the model. Called once before the first access.
    virtual void Attach(IMemAdapter& backing) { (void)backing; }

protected:
    ILogicModel() = default;
    ILogicModel(const ILogicModel&) = default;
    ILogicModel& operator=(const ILogicModel&) = default;
};

} // namespace SimLogic
