/*
 * Routes each access through the claim table. OwnerOf finds the claimed range that holds an
 * offset, and Read and Write call that model or else the backing window. The table maps each
 * range's first byte to its end and model. Attach checks all of a model's claims before inserting
 * any, so a refused model leaves the table unchanged. m_Lock is released before any model or
 * backing call.
 */
#include "simlogic/LogicWindow.h"

#include "simlogic/ILogicModel.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace SimLogic {

namespace {
// Claims must end at or below this exclusive limit; ends are computed in 64 bits so that offset
// plus bytes cannot wrap.
constexpr uint64_t WINDOW_LIMIT = 1ull << 32;
} // namespace

LogicWindow::LogicWindow(IMemAdapter& backing)
    : m_Backing(backing), m_Log(log4cpp::Category::getInstance("sw.simlogic.window"))
{
}

LogicWindow::~LogicWindow() = default;

bool LogicWindow::Attach(std::shared_ptr<ILogicModel> model)
{
    if (!model) {
        return false;
    }
    // Claims and Name are asked before locking, so the model's code runs outside m_Lock.
    const std::vector<ILogicModel::Claim_t> claims = model->Claims();
    const std::string name = model->Name();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (size_t i = 0; i < claims.size(); ++i) {
            if (!ClaimFitsLocked(claims, i)) {
                SW_LOG_ERROR(m_Log, "model %s: claim of 0x%x bytes at 0x%x is empty, too large or taken", name.c_str(),
                             claims[i].bytes, claims[i].offset);
                return false;
            }
        }
        for (const auto& claim : claims) {
            // The shared_ptr stored in each range keeps the model alive for a caller of OwnerOf,
            // which holds its own copy while it calls the model.
            m_Claims[claim.offset] = Range_t{uint64_t{claim.offset} + claim.bytes, model};
        }
        m_Models.push_back(model);
    }
    // Called outside the lock, once, after the claims are in the table.
    model->Attach(m_Backing);
    return true;
}

std::vector<std::string> LogicWindow::ModelNames() const
{
    std::vector<std::shared_ptr<ILogicModel>> models;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The list is copied under the lock and Name is called outside it.
        models = m_Models;
    }
    std::vector<std::string> names;
    for (const auto& model : models) {
        names.push_back(model->Name());
    }
    return names;
}

bool LogicWindow::ClaimFitsLocked(const std::vector<ILogicModel::Claim_t>& claims, size_t index) const
{
    const uint64_t first = claims[index].offset;
    const uint64_t end = first + claims[index].bytes;
    if (claims[index].bytes == 0 || end > WINDOW_LIMIT || Overlaps(first, end)) {
        return false;
    }
    for (size_t j = 0; j < index; ++j) {
        // Half-open ranges [a,b) and [c,d) overlap when a < d and c < b. For example,
        // [0x100,0x104) and [0x104,0x108) do not overlap.
        if (first < uint64_t{claims[j].offset} + claims[j].bytes && claims[j].offset < end) {
            return false; // the model's own claims overlap
        }
    }
    return true;
}

bool LogicWindow::Overlaps(uint64_t first, uint64_t end) const
{
    // lower_bound finds the first claim that starts at or after first, and if that claim starts
    // before end it overlaps. Otherwise only the claim just before first can reach into the range:
    // one at 0x100 ending at 0x110 overlaps a new claim at 0x108.
    auto next = m_Claims.lower_bound(first);
    if (next != m_Claims.end() && next->first < end) {
        return true;
    }
    if (next != m_Claims.begin()) {
        --next;
        return next->second.end > first;
    }
    return false;
}

std::shared_ptr<ILogicModel> LogicWindow::OwnerOf(uint32_t offset) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // upper_bound gives the first range that starts after offset, so only the range before it can
    // hold offset. Offset 0x104 is found in [0x100,0x108), but 0x108 is not.
    auto it = m_Claims.upper_bound(offset);
    if (it == m_Claims.begin()) {
        return nullptr;
    }
    --it;
    return offset < it->second.end ? it->second.model : nullptr;
}

uint32_t LogicWindow::Read(uint32_t offset)
{
    if (auto model = OwnerOf(offset)) {
        return model->Read(offset);
    }
    return m_Backing.Read(offset);
}

void LogicWindow::Write(uint32_t offset, uint32_t value)
{
    if (auto model = OwnerOf(offset)) {
        model->Write(offset, value);
        return;
    }
    m_Backing.Write(offset, value);
}

// Accesses by address skip the models and go straight to the backing.
uint32_t LogicWindow::Read(uint64_t address, uint32_t offset)
{
    return m_Backing.Read(address, offset);
}

void LogicWindow::Write(uint64_t address, uint32_t offset, uint32_t value)
{
    m_Backing.Write(address, offset, value);
}

bool LogicWindow::IsValid() const
{
    return m_Backing.IsValid();
}

// Forwards to the backing's lock, which callers hold around accesses; m_Lock is separate and
// guards only the table.
void LogicWindow::Lock()
{
    m_Backing.Lock();
}

void LogicWindow::Unlock()
{
    m_Backing.Unlock();
}

} // namespace SimLogic
