#include "support/FakeAlsaMixer.h"

#include <cerrno>

namespace TestSupport {

class FakeAlsaMixer::FakeCard : public AlsaMixer::Card {
public:
    FakeCard(FakeAlsaMixer& owner, int card, std::vector<std::string> names)
        : m_Owner(owner), m_Card(card), m_Names(std::move(names))
    {
    }
    ~FakeCard() override
    {
        std::lock_guard<std::mutex> lock(m_Owner.m_Lock);
        --m_Owner.m_Open;
    }
    unsigned ControlCount() const override { return static_cast<unsigned>(m_Names.size()); }
    std::string ControlName(unsigned id) const override { return id < m_Names.size() ? m_Names[id] : ""; }
    int SetPercent(unsigned id, unsigned valueIndex, int percent) override
    {
        return m_Owner.Write(m_Card, id, valueIndex, percent, true);
    }
    int SetValue(unsigned id, unsigned valueIndex, long value) override
    {
        return m_Owner.Write(m_Card, id, valueIndex, value, false);
    }

private:
    FakeAlsaMixer& m_Owner;
    int m_Card;
    std::vector<std::string> m_Names;
};

FakeAlsaMixer::FakeAlsaMixer() : m_Previous(AlsaMixer::Install(this))
{
}

FakeAlsaMixer::~FakeAlsaMixer()
{
    (void)AlsaMixer::Install(m_Previous);
}

void FakeAlsaMixer::AddCard(int card)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    (void)m_Cards[card];
}

void FakeAlsaMixer::AddControl(int card, const Control_t& control)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Cards[card].push_back(control);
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
        if (control.type != TYPE_INTEGER || value < 0 || value > 100) {
            return -EINVAL;
        }
        value = AlsaMixer::PercentToValue(control.min, control.max, static_cast<int>(value));
    } else if (control.type == TYPE_SWITCH) {
        value = value != 0 ? 1 : 0;
    }
    control.values[valueIndex] = value;
    m_Trace.push_back("card" + std::to_string(card) + " '" + control.name + "'[" + std::to_string(valueIndex) +
                      "]=" + std::to_string(value));
    return 0;
}

} // namespace TestSupport
