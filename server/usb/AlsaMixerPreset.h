#pragma once
// Opens every sound card's controls to full before a USB audio device is handed to the partner,
// so that the partner starts from audible levels: each volume control at 100 % and each mute
// switch on, on the first value index. Goes through the AlsaMixer seam; callable from any thread
// that may block on the cards, holds no lock and logs to the caller's category. A control that
// refuses a write is left as it was and the others are still set.
namespace log4cpp {
class Category;
} // namespace log4cpp

class AlsaMixerPreset {
public:
    // Walks cards 0, 1, ... until one cannot be opened; returns how many were walked.
    static int RaiseAllCards(log4cpp::Category& log);
};
