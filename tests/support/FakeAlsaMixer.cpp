/*
 * Keeps every card's controls, names, subscriber counts and pending events in the mixer under one
 * mutex. Each FakeCard handed out by Open holds only a snapshot of its control names and forwards
 * reads and writes, by index, to Read and Write on the owner. Change queues an event only while
 * some open card of that number subscribes, and the condition variable wakes FakeCard::WaitEvent.
 * Cards refer back to the mixer, so the mixer must outlive every card it opens.
 */
#include "support/FakeAlsaMixer.h"

#include <cerrno>
#include <chrono>

namespace TestSupport {

class FakeAlsaMixer::FakeCard : public AlsaMixer::Card {
public:
    FakeCard(FakeAlsaMixer& owner, int card, std::vector<std::string> names)
        : m_Owner(owner), m_Card(card), m_Names(std::move(names))
    {
    }
    // Closing a card lowers the open count and, if it subscribed, its card's subscriber count.
    // When the last subscriber closes, that card's undelivered events are dropped.
    ~FakeCard() override
    {
        std::lock_guard<std::mutex> lock(m_Owner.m_Lock);
        --m_Owner.m_Open;
        if (m_Subscribed && --m_Owner.m_Subscribed[m_Card] == 0) {
            m_Owner.m_Events.erase(m_Card);
        }
    }
    unsigned ControlCount() const override { return static_cast<unsigned>(m_Names.size()); }
    // Names are a snapshot taken at Open, so controls added later are not listed, and an id past
    // the end gives "".
    std::string ControlName(unsigned id) const override { return id < m_Names.size() ? m_Names[id] : ""; }
    int SetPercent(unsigned id, unsigned valueIndex, int percent) override
    {
        return m_Owner.Write(m_Card, id, valueIndex, percent, true);
    }
    int SetValue(unsigned id, unsigned valueIndex, long value) override
    {
        return m_Owner.Write(m_Card, id, valueIndex, value, false);
    }
    std::string Name() const override
    {
        std::lock_guard<std::mutex> lock(m_Owner.m_Lock);
        const auto found = m_Owner.m_Names.find(m_Card);
        return found == m_Owner.m_Names.end() ? std::string() : found->second;
    }
    int GetPercent(unsigned id, unsigned valueIndex, int& percent) const override
    {
        // percent is written only on success, so a failed read leaves the caller's value
        // unchanged.
        long value = 0;
        const int result = m_Owner.Read(m_Card, id, valueIndex, value, true);
        if (result == 0) {
            percent = static_cast<int>(value);
        }
        return result;
    }
    int GetValue(unsigned id, unsigned valueIndex, long& value) const override
    {
        return m_Owner.Read(m_Card, id, valueIndex, value, false);
    }
    int SubscribeEvents() override
    {
        std::lock_guard<std::mutex> lock(m_Owner.m_Lock);
        // The flag makes repeat calls count once, matching the single decrement in the destructor.
        if (!m_Subscribed) {
            m_Subscribed = true;
            ++m_Owner.m_Subscribed[m_Card];
        }
        return 0;
    }
    int WaitEvent(int timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(m_Owner.m_Lock);
        // Returns 1 as soon as the card's queue holds an event and 0 after the timeout; an
        // unsubscribed card always waits out the full timeout. Events are queued per card number,
        // so every open card of that number shares one queue.
        const bool pending = m_Owner.m_EventCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
            const auto found = m_Owner.m_Events.find(m_Card);
            return m_Subscribed && found != m_Owner.m_Events.end() && !found->second.empty();
        });
        return pending ? 1 : 0;
    }
    int ReadEvent(int& type, std::string& controlName) override
    {
        std::lock_guard<std::mutex> lock(m_Owner.m_Lock);
        auto found = m_Owner.m_Events.find(m_Card);
        if (!m_Subscribed || found == m_Owner.m_Events.end() || found->second.empty()) {
            return 0;
        }
        type = 0; // an element event, as alsa-lib numbers them
        controlName = found->second.front();
        // Events come out in the order Change posted them, and each goes to one reader only.
        found->second.pop_front();
        return 1;
    }

private:
    FakeAlsaMixer& m_Owner;
    int m_Card;
    std::vector<std::string> m_Names;
    bool m_Subscribed = false;
};

// Install returns the mixer that was in place before, which the destructor puts back, so nested
// fakes must be destroyed in reverse order of creation.
FakeAlsaMixer::FakeAlsaMixer() : m_Previous(AlsaMixer::Install(this))
{
}

FakeAlsaMixer::~FakeAlsaMixer()
{
    (void)AlsaMixer::Install(m_Previous);
}

void FakeAlsaMixer::AddCard(int card)
{
    // Indexing the map below creates the card with no controls, or leaves an existing card as it
    // is.
    std::lock_guard<std::mutex> lock(m_Lock);
    (void)m_Cards[card];
}

void FakeAlsaMixer::AddControl(int card, const Control_t& control)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // A control's id on an opened card is its position in this list, starting at 0.
    m_Cards[card].push_back(control);
}

void FakeAlsaMixer::SetCardName(int card, const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Names[card] = name;
}

bool FakeAlsaMixer::Change(int card, const std::string& name, long value)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (Control_t& control : m_Cards[card]) {
        if (control.name == name) {
            control.values.at(0) = value;
            // Events are queued only while a card of this number is subscribed, so changes made
            // before that are never delivered.
            if (m_Subscribed[card] > 0) {
                m_Events[card].push_back(name);
                m_EventCond.notify_all();
            }
            return true;
        }
    }
    return false;
}

bool FakeAlsaMixer::Subscribed(int card) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto found = m_Subscribed.find(card);
    return found != m_Subscribed.end() && found->second > 0;
}

std::vector<long> FakeAlsaMixer::Values(int card, const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto found = m_Cards.find(card);
    if (found != m_Cards.end()) {
        for (const Control_t& control : found->second) {
            if (control.name == name) {
                return control.values;
            }
        }
    }
    return {};
}

std::vector<std::string> FakeAlsaMixer::Trace() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Trace;
}

int FakeAlsaMixer::OpenCards() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Open;
}

std::unique_ptr<AlsaMixer::Card> FakeAlsaMixer::Open(int card)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto found = m_Cards.find(card);
    // An unknown card number gives nullptr and is not counted as open.
    if (found == m_Cards.end()) {
        return nullptr;
    }
    std::vector<std::string> names;
    for (const Control_t& control : found->second) {
        names.push_back(control.name);
    }
    ++m_Open;
    return std::make_unique<FakeCard>(*this, card, std::move(names));
}

int FakeAlsaMixer::Write(int card, unsigned id, unsigned valueIndex, long value, bool percent)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<Control_t>& controls = m_Cards[card];
    if (id >= controls.size() || valueIndex >= controls[id].values.size()) {
        return -EINVAL;
    }
    Control_t& control = controls[id];
    if (percent) {
        // Percent writes need an integer control and a value from 0 to 100, converted with the
        // control's own min and max. Switches store any nonzero value as 1, so writing 5 to a
        // switch stores and traces 1. Enumerated values are stored as given.
        if (control.type != TYPE_INTEGER || value < 0 || value > 100) {
            return -EINVAL;
        }
        value = AlsaMixer::PercentToValue(control.min, control.max, static_cast<int>(value));
    } else if (control.type == TYPE_SWITCH) {
        value = value != 0 ? 1 : 0;
    }
    control.values[valueIndex] = value;
    // Only successful writes reach the trace, and the line shows the stored value rather than the
    // requested one.
    m_Trace.push_back("card" + std::to_string(card) + " '" + control.name + "'[" + std::to_string(valueIndex) +
                      "]=" + std::to_string(value));
    return 0;
}

int FakeAlsaMixer::Read(int card, unsigned id, unsigned valueIndex, long& value, bool percent) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto found = m_Cards.find(card);
    if (found == m_Cards.end() || id >= found->second.size() || valueIndex >= found->second[id].values.size()) {
        return -EINVAL;
    }
    const Control_t& control = found->second[id];
    // Percent reads likewise need an integer control, and the raw value is converted back with the
    // control's min and max.
    if (percent && control.type != TYPE_INTEGER) {
        return -EINVAL;
    }
    value = control.values[valueIndex];
    if (percent) {
        value = AlsaMixer::ValueToPercent(control.min, control.max, value);
    }
    return 0;
}

} // namespace TestSupport
