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
        // The card's name as its driver gives it ("UAC1_Gadget"); empty when it cannot be read.
        virtual std::string Name() const = 0;
        // Value index valueIndex of an integer control as percent (0..100) of its range, rounded
        // toward 0; other controls: -EINVAL and percent untouched.
        virtual int GetPercent(unsigned id, unsigned valueIndex, int& percent) const = 0;
        // Value index valueIndex of a switch, integer or enumerated control.
        virtual int GetValue(unsigned id, unsigned valueIndex, long& value) const = 0;
        // Asks for an event whenever a control of the card changes.
        virtual int SubscribeEvents() = 0;
        // Waits up to timeoutMs for an event: 1 when one is pending, 0 on time-out, -errno.
        virtual int WaitEvent(int timeoutMs) = 0;
        // Takes one pending event: 1 with its type and the changed control's name, 0 when none.
        virtual int ReadEvent(int& type, std::string& controlName) = 0;
    };

    virtual ~AlsaMixer() = default;
    // Opens card N's controls; nullptr when the card has none (no such card, no access).
    virtual std::unique_ptr<Card> Open(int card) = 0;

    // min + percent (0..100) of (max - min), rounded toward min, exact over the whole long range.
    static long PercentToValue(long min, long max, int percent);
    // The inverse: value's share of min..max in percent, rounded toward 0 (0 for an empty range).
    static int ValueToPercent(long min, long max, long value);

    // The implementation in use: the installed one, else alsa-lib.
    static AlsaMixer& Get();
    // Test use only: installs an implementation (nullptr restores alsa-lib); returns the previous
    // installed one. The caller keeps ownership.
    static AlsaMixer* Install(AlsaMixer* mixer);
};
