/*
 * Backs AlsaMixer with alsa-lib. Open turns a card number into the control handle of "hw:N" and
 * reads the card's control ids once, then hands both to a card object that owns and frees them.
 * Each get or set first reads the control's description and its current values, and checks the id,
 * the index and the type. It converts percentages through the static helpers and writes back the
 * whole value, so the other indexes keep their contents. Get returns a mixer installed through an
 * atomic pointer when there is one, otherwise a static alsa-lib mixer.
 */
#include "usb/AlsaMixer.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

// One card's control interface with its control list read once at open; the list is what the
// ids index, so it stays as the card listed it when opened.
class AlsaLibCard : public AlsaMixer::Card {
public:
    AlsaLibCard(snd_ctl_t* ctl, std::vector<snd_ctl_elem_id_t*> ids) : m_Ctl(ctl), m_Ids(std::move(ids)) {}
    // Frees each id the listing allocated, then closes the handle the card was given.
    ~AlsaLibCard() override
    {
        for (snd_ctl_elem_id_t* id : m_Ids) {
            snd_ctl_elem_id_free(id);
        }
        (void)snd_ctl_close(m_Ctl);
    }
    // A copy would free the same ids and close the same handle twice.
    AlsaLibCard(const AlsaLibCard&) = delete;
    AlsaLibCard& operator=(const AlsaLibCard&) = delete;

    unsigned ControlCount() const override { return static_cast<unsigned>(m_Ids.size()); }
    std::string ControlName(unsigned id) const override
    {
        // An id out of range gives an empty name, which RaiseControl takes as nothing to do.
        return id < m_Ids.size() ? std::string(snd_ctl_elem_id_get_name(m_Ids[id])) : std::string();
    }
    int SetPercent(unsigned id, unsigned valueIndex, int percent) override;
    int SetValue(unsigned id, unsigned valueIndex, long value) override;
    std::string Name() const override;
    int GetPercent(unsigned id, unsigned valueIndex, int& percent) const override;
    int GetValue(unsigned id, unsigned valueIndex, long& value) const override;
    int SubscribeEvents() override { return snd_ctl_subscribe_events(m_Ctl, 1); }
    int WaitEvent(int timeoutMs) override { return snd_ctl_wait(m_Ctl, timeoutMs); }
    int ReadEvent(int& type, std::string& controlName) override;

private:
    // Reads the control's description and current values; the write keeps the other indexes.
    int Read(unsigned id, unsigned valueIndex, snd_ctl_elem_info_t* info, snd_ctl_elem_value_t* value) const;

    snd_ctl_t* m_Ctl;
    std::vector<snd_ctl_elem_id_t*> m_Ids;
};

int AlsaLibCard::Read(unsigned id, unsigned valueIndex, snd_ctl_elem_info_t* info, snd_ctl_elem_value_t* value) const
{
    // The id is checked before m_Ids is indexed. The value index is checked against the element
    // count in the description: a stereo control with count 2 accepts valueIndex 0 or 1 and
    // rejects 2.
    if (id >= m_Ids.size()) {
        return -EINVAL;
    }
    snd_ctl_elem_info_set_id(info, m_Ids[id]);
    int ret = snd_ctl_elem_info(m_Ctl, info);
    if (ret < 0) {
        return ret;
    }
    if (valueIndex >= snd_ctl_elem_info_get_count(info)) {
        return -EINVAL;
    }
    // The whole value is read, so the caller's write changes one index and sends the others back
    // unchanged.
    snd_ctl_elem_value_set_id(value, m_Ids[id]);
    return snd_ctl_elem_read(m_Ctl, value);
}

int AlsaLibCard::SetPercent(unsigned id, unsigned valueIndex, int percent)
{
    // The percent is checked before any access to the card, so a bad percent costs no read.
    if (percent < 0 || percent > 100) {
        return -EINVAL;
    }
    snd_ctl_elem_info_t* info;
    snd_ctl_elem_value_t* value;
    // The alloca forms place these structures on this function's stack. They end on return and
    // must not outlive the call.
    snd_ctl_elem_info_alloca(&info);
    snd_ctl_elem_value_alloca(&value);
    int ret = Read(id, valueIndex, info, value);
    if (ret < 0) {
        return ret;
    }
    // Only integer types have a min and a max to scale by. The 64-bit type reads its range and
    // writes its value through the 64-bit accessors.
    switch (snd_ctl_elem_info_get_type(info)) {
    case SND_CTL_ELEM_TYPE_INTEGER:
        snd_ctl_elem_value_set_integer(
            value, valueIndex,
            AlsaMixer::PercentToValue(snd_ctl_elem_info_get_min(info), snd_ctl_elem_info_get_max(info), percent));
        break;
    case SND_CTL_ELEM_TYPE_INTEGER64:
        snd_ctl_elem_value_set_integer64(
            value, valueIndex,
            AlsaMixer::PercentToValue(snd_ctl_elem_info_get_min64(info), snd_ctl_elem_info_get_max64(info), percent));
        break;
    default: return -EINVAL;
    }
    ret = snd_ctl_elem_write(m_Ctl, value);
    // A positive return from the write becomes 0, so callers see only 0 or a negative errno.
    return ret < 0 ? ret : 0;
}

int AlsaLibCard::SetValue(unsigned id, unsigned valueIndex, long newValue)
{
    snd_ctl_elem_info_t* info;
    snd_ctl_elem_value_t* value;
    snd_ctl_elem_info_alloca(&info);
    snd_ctl_elem_value_alloca(&value);
    int ret = Read(id, valueIndex, info, value);
    if (ret < 0) {
        return ret;
    }
    switch (snd_ctl_elem_info_get_type(info)) {
    // newValue has no range check. The enumerated and byte cases narrow it by a cast: 257 written
    // to a byte control becomes 1.
    case SND_CTL_ELEM_TYPE_BOOLEAN: snd_ctl_elem_value_set_boolean(value, valueIndex, newValue); break;
    case SND_CTL_ELEM_TYPE_INTEGER: snd_ctl_elem_value_set_integer(value, valueIndex, newValue); break;
    case SND_CTL_ELEM_TYPE_INTEGER64: snd_ctl_elem_value_set_integer64(value, valueIndex, newValue); break;
    case SND_CTL_ELEM_TYPE_ENUMERATED:
        snd_ctl_elem_value_set_enumerated(value, valueIndex, static_cast<unsigned>(newValue));
        break;
    case SND_CTL_ELEM_TYPE_BYTES:
        snd_ctl_elem_value_set_byte(value, valueIndex, static_cast<unsigned char>(newValue));
        break;
    default: return -EINVAL;
    }
    ret = snd_ctl_elem_write(m_Ctl, value);
    return ret < 0 ? ret : 0;
}

std::string AlsaLibCard::Name() const
{
    snd_ctl_card_info_t* info;
    snd_ctl_card_info_alloca(&info);
    // When the card info cannot be read, the result is an empty name rather than an error code.
    if (snd_ctl_card_info(m_Ctl, info) < 0) {
        return std::string();
    }
    return snd_ctl_card_info_get_name(info);
}

int AlsaLibCard::GetPercent(unsigned id, unsigned valueIndex, int& percent) const
{
    snd_ctl_elem_info_t* info;
    snd_ctl_elem_value_t* value;
    snd_ctl_elem_info_alloca(&info);
    snd_ctl_elem_value_alloca(&value);
    const int ret = Read(id, valueIndex, info, value);
    if (ret < 0) {
        return ret;
    }
    switch (snd_ctl_elem_info_get_type(info)) {
    case SND_CTL_ELEM_TYPE_INTEGER:
        // Example: min 0, max 127, value 64 gives 64*100/127, which is 50.39, and 50 is returned.
        percent = AlsaMixer::ValueToPercent(snd_ctl_elem_info_get_min(info), snd_ctl_elem_info_get_max(info),
                                            snd_ctl_elem_value_get_integer(value, valueIndex));
        return 0;
    case SND_CTL_ELEM_TYPE_INTEGER64:
        percent = AlsaMixer::ValueToPercent(snd_ctl_elem_info_get_min64(info), snd_ctl_elem_info_get_max64(info),
                                            snd_ctl_elem_value_get_integer64(value, valueIndex));
        return 0;
    default: return -EINVAL;
    }
}

int AlsaLibCard::GetValue(unsigned id, unsigned valueIndex, long& result) const
{
    snd_ctl_elem_info_t* info;
    snd_ctl_elem_value_t* value;
    snd_ctl_elem_info_alloca(&info);
    snd_ctl_elem_value_alloca(&value);
    const int ret = Read(id, valueIndex, info, value);
    if (ret < 0) {
        return ret;
    }
    switch (snd_ctl_elem_info_get_type(info)) {
    // There is no byte case here, so reading a byte control gives -EINVAL even though SetValue
    // writes one.
    case SND_CTL_ELEM_TYPE_BOOLEAN: result = snd_ctl_elem_value_get_boolean(value, valueIndex); return 0;
    case SND_CTL_ELEM_TYPE_INTEGER: result = snd_ctl_elem_value_get_integer(value, valueIndex); return 0;
    case SND_CTL_ELEM_TYPE_INTEGER64: result = snd_ctl_elem_value_get_integer64(value, valueIndex); return 0;
    case SND_CTL_ELEM_TYPE_ENUMERATED: result = snd_ctl_elem_value_get_enumerated(value, valueIndex); return 0;
    default: return -EINVAL;
    }
}

int AlsaLibCard::ReadEvent(int& type, std::string& controlName)
{
    snd_ctl_event_t* event;
    snd_ctl_event_alloca(&event);
    const int ret = snd_ctl_read(m_Ctl, event);
    // Zero and negative returns pass through unchanged and leave type and controlName untouched.
    if (ret <= 0) {
        return ret;
    }
    type = snd_ctl_event_get_type(event);
    // Only element events carry a control name; every other type reports an empty one.
    controlName = type == SND_CTL_EVENT_ELEM ? snd_ctl_event_elem_get_name(event) : "";
    return 1;
}

// The card's control ids in its own order; false leaves nothing allocated.
bool ListControls(snd_ctl_t* ctl, std::vector<snd_ctl_elem_id_t*>& ids)
{
    snd_ctl_elem_list_t* list;
    snd_ctl_elem_list_alloca(&list);
    // This first call, with no space allocated, only learns the count. The second call, after
    // space for that many is allocated, fills in the ids.
    if (snd_ctl_elem_list(ctl, list) < 0) {
        return false;
    }
    const unsigned count = snd_ctl_elem_list_get_count(list);
    // A card without controls is still a card: the walk over cards must not stop at it.
    if (count == 0) {
        return true;
    }
    if (snd_ctl_elem_list_alloc_space(list, count) < 0) {
        return false;
    }
    bool ok = snd_ctl_elem_list(ctl, list) >= 0;
    // Controls can come and go between the two calls; only what the second one filled is used.
    for (unsigned i = 0; ok && i < snd_ctl_elem_list_get_used(list); ++i) {
        snd_ctl_elem_id_t* id = nullptr;
        // A failed id allocation ends the loop. The cleanup below then frees the ids already
        // pushed, so false leaves ids empty.
        ok = snd_ctl_elem_id_malloc(&id) == 0;
        if (ok) {
            snd_ctl_elem_list_get_id(list, i, id);
            ids.push_back(id);
        }
    }
    // The list's space is freed on both paths. Each id was copied into its own allocation, so the
    // ids stay valid.
    snd_ctl_elem_list_free_space(list);
    if (!ok) {
        for (snd_ctl_elem_id_t* id : ids) {
            snd_ctl_elem_id_free(id);
        }
        ids.clear();
    }
    return ok;
}

class AlsaLibMixer : public AlsaMixer {
public:
    std::unique_ptr<Card> Open(int card) override
    {
        if (card < 0) {
            return nullptr;
        }
        char name[32];
        // Card 2 gives the name "hw:2".
        std::snprintf(name, sizeof(name), "hw:%d", card);
        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open(&ctl, name, 0) < 0) {
            return nullptr;
        }
        std::vector<snd_ctl_elem_id_t*> ids;
        if (!ListControls(ctl, ids)) {
            (void)snd_ctl_close(ctl);
            return nullptr;
        }
        return std::make_unique<AlsaLibCard>(ctl, std::move(ids));
    }
};

// The pointer is atomic so that Install and Get can run on different threads. It does not own the
// mixer it points to.
std::atomic<AlsaMixer*> g_Installed{nullptr};

} // namespace

long AlsaMixer::PercentToValue(long min, long max, int percent)
{
    // Split so that a range as wide as long itself neither overflows nor loses the low digits.
    const unsigned long range = static_cast<unsigned long>(max) - static_cast<unsigned long>(min);
    const unsigned long step =
        (range / 100) * static_cast<unsigned long>(percent) + (range % 100) * static_cast<unsigned long>(percent) / 100;
    return static_cast<long>(static_cast<unsigned long>(min) + step);
}

int AlsaMixer::ValueToPercent(long min, long max, long value)
{
    // An empty or inverted range, and any value at or below min, give 0. Any value at or above max
    // gives 100, so the division below always has a positive range.
    if (max <= min || value <= min) {
        return 0;
    }
    if (value >= max) {
        return 100;
    }
    // In long double so that a range as wide as long itself does not overflow the product.
    const long double share = (static_cast<long double>(value) - min) * 100 / (static_cast<long double>(max) - min);
    // The cast truncates toward 0: min 0, max 3, value 2 gives 66.67, and 66 is returned.
    return static_cast<int>(share);
}

AlsaMixer& AlsaMixer::Get()
{
    // The static is built once, on the first call, even with concurrent callers. The installed
    // pointer is read on every call, so an Install takes effect at the next Get.
    static AlsaLibMixer mixer;
    AlsaMixer* installed = g_Installed.load();
    return installed != nullptr ? *installed : mixer;
}

AlsaMixer* AlsaMixer::Install(AlsaMixer* mixer)
{
    // The exchange returns the previous pointer, so a test can restore it.
    return g_Installed.exchange(mixer);
}
