#pragma once
// Scales and converts pictures on libswscale. ConfigureOutput sets the size and pixel format
// of the pictures handed out; PutPicture scales one picture and hands the result to every
// subscriber, synchronously on the caller's thread. The conversion context is rebuilt only
// when the input or output geometry changes. One lock guards the configuration and the
// context; it is released before subscribers run, so a subscriber may configure again.
#include "cmf/Picture.h"
#include "cmf/PictureInfo.h"
#include "xp/CDelegate.h"
#include "xp/CFunctor.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace log4cpp {
class Category;
}
struct SwsContext;

namespace Cmf {

class PictureScaler {
public:
    using PictureFunctor = XP::CFunctor<void(const Picture&)>;

    PictureScaler();
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // Output size and format. flags is reserved (0). False (and nothing handed out until a
    // good configuration) for a zero size or a format without a software plane layout.
    bool ConfigureOutput(uint64_t width, uint64_t height, const PictureInfo_t::PixelFormat_t& format,
                         uint32_t flags = 0);
    PictureInfo_t GetOutputInfo() const;

    void Subscribe(const PictureFunctor& subscriber) { m_Subscribers.Subscribe(subscriber); }
    void Unsubscribe(const PictureFunctor& subscriber) { m_Subscribers.Unsubscribe(subscriber); }

    // Scales the picture to the configured output. False when nothing was handed out: no
    // configuration, an empty or hardware picture, a format the scaler cannot read, or planes
    // smaller than the description.
    bool PutPicture(const Picture& picture);

private:
    bool Scale(const Picture& in, Picture& out);

    log4cpp::Category& m_Log;
    mutable std::mutex m_Lock;
    PictureInfo_t m_Output;
    bool m_Configured = false;
    SwsContext* m_Context = nullptr;
    XP::CDelegate<void(const Picture&)> m_Subscribers;
};

} // namespace Cmf
