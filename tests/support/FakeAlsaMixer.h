#pragma once
// The shared fake sound-card controls: installs itself for its lifetime and opens the cards the
// test adds, with their controls in the order added. Every write is recorded in order and printed
// readably ("card1 'Mic Capture Volume'[0]=31"); open cards are counted so a card left open shows.
// Integer controls take percent like alsa-lib's integer controls; switches take any value as 0/1.
#include "usb/AlsaMixer.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

class FakeAlsaMixer : public AlsaMixer {
public:
    enum Type_e { TYPE_SWITCH, TYPE_INTEGER, TYPE_ENUMERATED };
    struct Control_t {
        std::string name;
        Type_e type = TYPE_INTEGER;
        long min = 0;
        long max = 100;
        std::vector<long> values = {0};
    };

    FakeAlsaMixer();
    ~FakeAlsaMixer() override;
    FakeAlsaMixer(const FakeAlsaMixer&) = delete;
    FakeAlsaMixer& operator=(const FakeAlsaMixer&) = delete;

    // Adds a control to card N (the card appears with its first control, or empty by AddCard).
    void AddCard(int card);
    void AddControl(int card, const Control_t& control);
    // Current values of the first control of that name on the card (empty when none).
    std::vector<long> Values(int card, const std::string& name) const;
    // Every successful write so far, one line each.
    std::vector<std::string> Trace() const;
    // Cards opened and not yet closed.
    int OpenCards() const;

    std::unique_ptr<Card> Open(int card) override;

private:
    class FakeCard;
    int Write(int card, unsigned id, unsigned valueIndex, long value, bool percent);

    mutable std::mutex m_Lock;
    AlsaMixer* m_Previous;
    std::map<int, std::vector<Control_t>> m_Cards;
    std::vector<std::string> m_Trace;
    int m_Open = 0;
};

} // namespace TestSupport
