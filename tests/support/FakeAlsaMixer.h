#pragma once
// The shared fake sound-card controls: installs itself for its lifetime and opens the cards the
// test adds, with their controls in the order added. Every write is recorded in order and printed
// readably ("card1 'Mic Capture Volume'[0]=31"); open cards are counted so a card left open shows.
// Integer controls take percent like alsa-lib's integer controls; switches take any value as 0/1.
// A card subscribed to events hears of every Change the test makes, as alsa-lib's readers do.
#include "usb/AlsaMixer.h"

#include <condition_variable>
#include <deque>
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
    // The card's name (tinyalsa's mixer name); empty by default.
    void SetCardName(int card, const std::string& name);
    // Sets value 0 of the first control of that name as the card's user would (not traced) and
    // posts a change event to the card when it is subscribed. False when there is no such control.
    bool Change(int card, const std::string& name, long value);
    // Whether an open card of that number has subscribed to events.
    bool Subscribed(int card) const;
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
    int Read(int card, unsigned id, unsigned valueIndex, long& value, bool percent) const;

    mutable std::mutex m_Lock;
    AlsaMixer* m_Previous;
    std::map<int, std::vector<Control_t>> m_Cards;
    std::map<int, std::string> m_Names;
    std::map<int, int> m_Subscribed;
    std::map<int, std::deque<std::string>> m_Events;
    std::condition_variable m_EventCond;
    std::vector<std::string> m_Trace;
    int m_Open = 0;
};

} // namespace TestSupport
