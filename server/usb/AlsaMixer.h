#pragma once
// The sound-card controls the USB extension touches go through this one seam, so a test can
// install cards of its own. Without an installed fake the calls go to alsa-lib's control interface
// of card N ("hw:N"). A card's controls are numbered from 0 in the order the card lists them.
// Callable from any thread; an opened card belongs to the caller that opened it and is closed
// when it is destroyed. Failures return a negative errno and leave the control as it was.
#include <memory>
#include <string>

class AlsaMixer {
public:
    class Card {
    public:
        virtual ~Card() = default;
        virtual unsigned ControlCount() const = 0;
        // The control's name; empty for an id out of range.
        virtual std::string ControlName(unsigned id) const = 0;
        // Sets value index valueIndex of an integer control to percent (0..100) of its range,
        // rounding toward its minimum; other controls, an out-of-range percent or index: -EINVAL.
        virtual int SetPercent(unsigned id, unsigned valueIndex, int percent) = 0;
        // Sets value index valueIndex of a switch, integer, enumerated or byte control.
        virtual int SetValue(unsigned id, unsigned valueIndex, long value) = 0;
    };

    virtual ~AlsaMixer() = default;
    // Opens card N's controls; nullptr when the card has none (no such card, no access).
    virtual std::unique_ptr<Card> Open(int card) = 0;

    // min + percent (0..100) of (max - min), rounded toward min, exact over the whole long range.
    static long PercentToValue(long min, long max, int percent);

    // The implementation in use: the installed one, else alsa-lib.
    static AlsaMixer& Get();
    // Test use only: installs an implementation (nullptr restores alsa-lib); returns the previous
    // installed one. The caller keeps ownership.
    static AlsaMixer* Install(AlsaMixer* mixer);
};
