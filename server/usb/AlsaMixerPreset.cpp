/*
 * Turns up the capture and playback controls of the sound cards. Cards are opened from number 0
 * upward until one fails to open. On each opened card, every control whose name contains a volume
 * phrase is set to 100 percent, and every matching switch is set on. Failed sets are ignored.
 */
#include "usb/AlsaMixerPreset.h"

#include "usb/AlsaMixer.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <string>

namespace {

constexpr unsigned FIRST_VALUE = 0;
constexpr int FULL_PERCENT = 100;
constexpr long SWITCH_ON = 1;

bool Contains(const std::string& name, const char* part)
{
    return name.find(part) != std::string::npos;
}

void RaiseControl(log4cpp::Category& log, AlsaMixer::Card& card, unsigned id)
{
    const std::string name = card.ControlName(id);
    if (name.empty()) {
        return;
    }
    SW_LOG_DEBUG(log, "id:[%d] control name:[%s]", static_cast<int>(id), name.c_str());
    // Volume first: a name carrying both words is a volume.
    if (Contains(name, "Capture Volume") || Contains(name, "Playback Volume")) {
        (void)card.SetPercent(id, FIRST_VALUE, FULL_PERCENT);
    } else if (Contains(name, "Capture Switch") || Contains(name, "Playback Switch")) {
        (void)card.SetValue(id, FIRST_VALUE, SWITCH_ON);
    }
}

} // namespace

int AlsaMixerPreset::RaiseAllCards(log4cpp::Category& log)
{
    // Returns the number of cards opened. A gap in the card numbers ends the walk at the gap.
    int cardNumber = 0;
    for (;; ++cardNumber) {
        std::unique_ptr<AlsaMixer::Card> card = AlsaMixer::Get().Open(cardNumber);
        if (!card) {
            break;
        }
        for (unsigned id = 0; id < card->ControlCount(); ++id) {
            RaiseControl(log, *card, id);
        }
    }
    return cardNumber;
}
