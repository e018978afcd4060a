/*
 * Keeps a cache of the values to be shown. The constructor and EnableOsd(true) fill the whole
 * cache from the parameter engine, and HandleEvent updates one field whenever a watched parameter
 * changes. Each rendering builds the text, renders it with SDL_ttf into a surface, saves that as a
 * BMP file and reads the file back. ParseBmpHeader checks the header, PlaneConfig gives the
 * plane's geometry, and then the pixels are loaded. DisplayOsd, RenderBmp and ReadBmp run with
 * m_Lock held, and every engine read is done before that lock is taken. Sinks are registered only
 * once a font has opened, and the destructor unregisters them only in that case.
 */
#include "services/OsdGenerator.h"

#include "csf/CServerDataEngine.h"
#include "ipmx/IpmxCommon.h"
#include "xp/CFile.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <log4cpp/Category.hh>

namespace {

// Little-endian fields of the BMP file and information headers.
constexpr size_t BMP_FILE_SIZE = 2;
constexpr size_t BMP_DATA_OFFSET = 10;
constexpr size_t BMP_WIDTH = 18;
constexpr size_t BMP_HEIGHT = 22;
constexpr size_t BMP_BITS_PER_PIXEL = 28;
constexpr size_t BMP_IMAGE_SIZE = 34;
// ParseBmpHeader accepts only this depth, which is one byte per pixel, so a row's byte width
// equals its pixel count before padding.
constexpr uint32_t BITS_PER_PIXEL = 8;

// Passed as the plane's blend value in every configuration.
constexpr uint8_t PLANE_ALPHA = 255;
// Below this output width the small font fits.
constexpr uint32_t BIG_FONT_WIDTH = 3840;

// The instance at which networkinterfaceRefInst is read; its value names the adapter instance
// whose networkadapterIpAddress is shown and watched.
const char* const ADAPTER_REF_INST = ".4.0.0.0.0";
// These are watched at instance .0, while networkadapterIpAddress is watched separately at the
// adapter instance.
const char* const WATCHED_AT_ZERO[] = {"unitModel", "nmosName", "nmosLastConnectId", "outputVideoFormat"};

// Assembles four bytes least significant first: the bytes 36 00 00 00 give 54.
uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The instance a connection id names (".<id>").
std::string StreamInst(const std::string& connectId)
{
    // An empty id stays empty, so ReadText returns empty strings without asking the engine; "5"
    // becomes ".5", and ".5" is kept as it is.
    return connectId.empty() || connectId[0] == '.' ? connectId : "." + connectId;
}

} // namespace

// TTF_Init runs in the initialiser list, and its result tells the destructor whether to call
// TTF_Quit; the font opens at the small size, and RenderBmp resizes it for each rendering.
OsdGenerator::OsdGenerator(CSF::CServerDataEngine& engine, Lt8668sxControlHal& lt8668sx)
    : m_Font(nullptr),
      m_Surface(nullptr),
      m_OsdController(lt8668sx),
      m_Values(),
      m_Enabled(false),
      m_Engine(engine),
      m_Log(log4cpp::Category::getInstance("osdgenerator")),
      m_TtfStarted(TTF_Init() == 0)
{
    const std::string fontPath = XP::DeviceRoot::Resolve(OSD_FONT_PATH);
    if (m_TtfStarted) {
        m_Font = TTF_OpenFont(fontPath.c_str(), static_cast<int>(OSD_FONT_SIZE_SMALL));
    }
    // With no font the object stays inert: m_Values keeps its defaults and no sink is registered,
    // so no HandleEvent arrives.
    if (!m_Font) {
        SW_LOG_ERROR(m_Log, "Open font %s failed", OSD_FONT_PATH);
        return;
    }
    m_Values = ReadValues();
    // Kept apart from m_Values because EnableOsd may replace adapterInst, while unregistering must
    // use the instance that was registered.
    m_SinkInst = m_Values.adapterInst;
    SetSinks(true);
}

OsdGenerator::~OsdGenerator()
{
    // Sinks are removed first, and taking m_Lock then waits for any rendering that still holds it
    // before the surface and font are freed.
    if (m_Font) {
        SetSinks(false);
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Surface) {
        SDL_FreeSurface(m_Surface);
    }
    if (m_Font) {
        TTF_CloseFont(m_Font);
    }
    if (m_TtfStarted) {
        TTF_Quit();
    }
}

void OsdGenerator::SetSinks(bool on)
{
    if (on) {
        (void)m_Engine.RegisterVarSink("networkadapterIpAddress", this, m_SinkInst);
    } else {
        (void)m_Engine.UnregisterVarSink("networkadapterIpAddress", this, m_SinkInst);
    }
    for (const char* name : WATCHED_AT_ZERO) {
        if (on) {
            (void)m_Engine.RegisterVarSink(name, this, ".0");
        } else {
            (void)m_Engine.UnregisterVarSink(name, this, ".0");
        }
    }
}

std::string OsdGenerator::ReadText(const std::string& name, const std::string& inst) const
{
    // An empty instance gives an empty string without an engine call; this covers an unset adapter
    // reference and an empty connection id.
    if (inst.empty()) {
        return "";
    }
    // A value with no text form yields the empty default passed to ToString.
    return m_Engine.GetVar(CSF::CServerDataEngine::OWNER_REQUESTER, name, CSF::COid(inst)).Val().ToString("");
}

void OsdGenerator::ReadStream(const std::string& connectId, std::string& ip, std::string& name) const
{
    const std::string inst = StreamInst(connectId);
    ip = ReadText("nmosdevicestreamUnicastIp", inst);
    name = ReadText("nmosdevicestreamName", inst);
}

void OsdGenerator::ReadOutputSize(uint32_t format, uint32_t& width, uint32_t& height) const
{
    const IpmxCommon::VideoInfo_t info = IpmxCommon::GetTranslateVideoInfo(static_cast<DisplayType_e>(format));
    width = info.width;
    height = info.height;
}

OsdGenerator::Values_t OsdGenerator::ReadValues() const
{
    Values_t values;
    // Read first, because the address read on the next line uses it as its instance.
    values.adapterInst = ReadText("networkinterfaceRefInst", ADAPTER_REF_INST);
    values.ipAddress = ReadText("networkadapterIpAddress", values.adapterInst);
    values.unitModel = ReadText("unitModel", ".0");
    values.nmosName = ReadText("nmosName", ".0");
    // With no last connection id, the stream address and name stay empty and ComposeText leaves
    // out the encoder line.
    ReadStream(ReadText("nmosLastConnectId", ".0"), values.streamIp, values.streamName);
    // Text that does not parse as a number gives format 0.
    ReadOutputSize(CSF::CParam(ReadText("outputVideoFormat", ".0")).ToUInt32(0), values.outWidth, values.outHeight);
    return values;
}

void OsdGenerator::EnableOsd(bool on)
{
    Values_t values;
    // Values are read before locking so that no engine call happens under m_Lock; disabling keeps
    // the cached values as they are.
    if (on && m_Font) {
        values = ReadValues();
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Enabled = on;
    if (on && m_Font) {
        m_Values = values;
    }
    DisplayOsd(on);
}

void OsdGenerator::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                               const std::string& newVal, const CSF::CParam& value)
{
    (void)value;
    SW_LOG_DEBUG(m_Log, "%s label %s, inst %s, oldVal %s, newVal %s", "HandleEvent", name.c_str(),
                 inst.OidStr().c_str(), oldVal.c_str(), newVal.c_str());
    std::string streamIp;
    std::string streamName;
    uint32_t width = 0;
    uint32_t height = 0;
    // Values that need engine lookups are worked out before the lock is taken, as in EnableOsd.
    if (name == "nmosLastConnectId") {
        ReadStream(newVal, streamIp, streamName);
    } else if (name == "outputVideoFormat") {
        ReadOutputSize(CSF::CParam(newVal).ToUInt32(0), width, height);
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    if (name == "networkadapterIpAddress") {
        m_Values.ipAddress = newVal;
    } else if (name == "unitModel") {
        m_Values.unitModel = newVal;
    } else if (name == "nmosName") {
        m_Values.nmosName = newVal;
    } else if (name == "nmosLastConnectId") {
        m_Values.streamIp = streamIp;
        m_Values.streamName = streamName;
    } else if (name == "outputVideoFormat") {
        m_Values.outWidth = width;
        m_Values.outHeight = height;
    }
    // While disabled, only the cache changes; the next EnableOsd(true) rereads everything anyway.
    if (m_Enabled) {
        DisplayOsd(true);
    }
}

std::string OsdGenerator::ComposeText(const std::string& ip, const std::string& name, const std::string& model,
                                      const std::string& streamIp, const std::string& streamName)
{
    // With ip a, name n and model m this gives "Decoder: [a] [n] [m]"; the encoder line is added
    // whenever a stream address is known, even if its name is empty.
    std::string text = "Decoder: [" + ip + "] [" + name + "] [" + model + "]";
    if (!streamIp.empty()) {
        text += "\nEncoder: [" + streamIp + "] [" + streamName + "]";
    }
    return text;
}

float OsdGenerator::FontSizeFor(uint32_t outWidth)
{
    // 3840 and wider get the big size; 1920 gets 25.
    return outWidth < BIG_FONT_WIDTH ? OSD_FONT_SIZE_SMALL : OSD_FONT_SIZE_BIG;
}

bool OsdGenerator::ParseBmpHeader(const uint8_t* header, uint64_t fileSize, BmpInfo_t& info)
{
    // The depth is the two-byte field at offset 28; a file shorter than the header is rejected
    // before any field is trusted.
    if (fileSize < BMP_HEADER_SIZE || Le16(header + BMP_BITS_PER_PIXEL) != BITS_PER_PIXEL) {
        return false;
    }
    // Signed in the format: a negative height is a top-down image, which the plane does not take.
    const auto width = static_cast<int32_t>(Le32(header + BMP_WIDTH));
    const auto height = static_cast<int32_t>(Le32(header + BMP_HEIGHT));
    const uint32_t offset = Le32(header + BMP_DATA_OFFSET);
    // Checking the offset against fileSize comes before the subtraction below, so pixelBytes
    // cannot wrap.
    if (width <= 0 || height <= 0 || offset > fileSize) {
        return false;
    }
    // Each 8-bit row is padded to a multiple of 4 bytes: a width of 101 gives a stride of 104.
    const uint64_t stride = (static_cast<uint64_t>(width) + 3) & ~static_cast<uint64_t>(3);
    const uint64_t pixelBytes = fileSize - offset;
    // All rows must fit in the bytes after the offset: 104 by 60 needs 6240; the 64-bit product
    // cannot overflow for positive 32-bit sizes.
    if (stride * static_cast<uint64_t>(height) > pixelBytes) {
        return false;
    }
    // fileSize and imageSize are copied as the header states them and are used only in the log
    // line of ReadBmp.
    info.fileSize = Le32(header + BMP_FILE_SIZE);
    info.dataOffset = offset;
    info.width = static_cast<uint32_t>(width);
    info.height = static_cast<uint32_t>(height);
    info.imageSize = Le32(header + BMP_IMAGE_SIZE);
    info.stride = static_cast<uint32_t>(stride);
    info.pixelBytes = pixelBytes;
    return true;
}

OsdController::Config_t OsdGenerator::PlaneConfig(const BmpInfo_t& bmp, uint32_t outWidth, uint32_t outHeight)
{
    OsdController::Config_t config;
    config.blend = PLANE_ALPHA;
    config.width = bmp.width;
    config.height = bmp.height;
    config.stride = bmp.stride;
    // The left margin is one sixteenth of the output width: 1920 gives 120.
    config.xPos = outWidth / 16;
    // The bottom edge lies at fifteen sixteenths of the height, using a 64-bit multiply: 1080
    // gives 1012, so a bitmap of 60 rows starts at 952.
    const uint32_t bottom = static_cast<uint32_t>((15ULL * outHeight) / 16);
    // A bitmap at least as tall as that bottom line starts at the line itself instead of above it.
    config.yPos = bmp.height < bottom ? bottom - bmp.height : bottom;
    return config;
}

void OsdGenerator::DisplayOsd(bool on)
{
    if (!on) {
        SW_LOG_DEBUG(m_Log, "%s", "Turn off OSD");
        m_OsdController.EnableDisplay(false);
        return;
    }
    SW_LOG_DEBUG(m_Log, "%s", "Turn on OSD");
    // An unknown format leaves the width at 0, which uses the small font.
    const float fontSize = FontSizeFor(m_Values.outWidth);
    BmpInfo_t bmp;
    XP::CByteSlice pixels;
    // A failed render or read returns before any plane call is made.
    if (!m_Font || !RenderBmp(fontSize) || !ReadBmp(bmp, pixels)) {
        return;
    }
    const OsdController::Config_t config = PlaneConfig(bmp, m_Values.outWidth, m_Values.outHeight);
    SW_LOG_DEBUG(m_Log, "video_size: %dx%d, font_size: %f, osd_size:%d(%d)x%d, x_pos: %d, y_pos: %d",
                 static_cast<int>(m_Values.outWidth), static_cast<int>(m_Values.outHeight),
                 static_cast<double>(fontSize), static_cast<int>(config.width), static_cast<int>(config.stride),
                 static_cast<int>(config.height), static_cast<int>(config.xPos), static_cast<int>(config.yPos));
    // The plane is switched off while its geometry and buffer change, and on again after the
    // buffer load, whose result is ignored.
    m_OsdController.EnableDisplay(false);
    m_OsdController.Configure(config);
    (void)m_OsdController.UpdateBmpBuffer(pixels);
    m_OsdController.EnableDisplay(true);
}

bool OsdGenerator::RenderBmp(float fontSize)
{
    // Set on every rendering because the output width may have changed since the last one.
    if (TTF_SetFontSize(m_Font, static_cast<int>(fontSize)) != 0) {
        SW_LOG_ERROR(m_Log, "font size %f not set: %s", static_cast<double>(fontSize), TTF_GetError());
        return false;
    }
    const std::string text =
        ComposeText(m_Values.ipAddress, m_Values.nmosName, m_Values.unitModel, m_Values.streamIp, m_Values.streamName);
    const SDL_Color white = {255, 255, 255, 255};
    const SDL_Color black = {0, 0, 0, 255};
    // A wrap length of 0 breaks lines only at the newline in the text, so the encoder line gets
    // its own row.
    SDL_Surface* surface = TTF_RenderUTF8_Shaded_Wrapped(m_Font, text.c_str(), white, black, 0);
    if (!surface) {
        SW_LOG_ERROR(m_Log, "text not rendered: %s", TTF_GetError());
        return false;
    }
    // The old surface is freed only once a new one exists, so a failed render keeps the previous
    // surface.
    if (m_Surface) {
        SDL_FreeSurface(m_Surface);
    }
    m_Surface = surface;
    const std::string path = XP::DeviceRoot::Resolve(OSD_BMP_PATH);
    // The new surface stays cached even when saving fails.
    if (SDL_SaveBMP(m_Surface, path.c_str()) != 0) {
        SW_LOG_ERROR(m_Log, "%s not saved: %s", OSD_BMP_PATH, SDL_GetError());
        return false;
    }
    return true;
}

bool OsdGenerator::ReadBmp(BmpInfo_t& info, XP::CByteSlice& pixels)
{
    XP::CFile file(XP::DeviceRoot::Resolve(OSD_BMP_PATH), XP::CFile::MODE_READ);
    uint8_t header[BMP_HEADER_SIZE] = {};
    if (!file.Open()) {
        SW_LOG_ERROR(m_Log, "%s not opened", OSD_BMP_PATH);
        return false;
    }
    const int64_t size = file.GetSize();
    // A file shorter than the header is rejected before anything is read.
    const bool whole = size >= static_cast<int64_t>(BMP_HEADER_SIZE) &&
                       file.Read(header, sizeof(header)) == static_cast<ssize_t>(sizeof(header));
    if (!whole || !ParseBmpHeader(header, static_cast<uint64_t>(size), info)) {
        SW_LOG_ERROR(m_Log, "%s of %lld bytes is no 8-bit bitmap this plane takes", OSD_BMP_PATH,
                     static_cast<long long>(size));
        return false;
    }
    SW_LOG_DEBUG(m_Log, "file_size: %d, image_size: %dx%d(%d), data_offset: %d", static_cast<int>(info.fileSize),
                 static_cast<int>(info.width), static_cast<int>(info.height), static_cast<int>(info.imageSize),
                 static_cast<int>(info.dataOffset));
    // Sized to every byte after the offset, which can be more than stride times height; the whole
    // buffer goes to the plane.
    pixels = XP::CByteSlice(static_cast<size_t>(info.pixelBytes));
    // Seeks to the header's offset, since an 8-bit BMP keeps its palette between the header and
    // the pixels.
    if (file.Seek(info.dataOffset, SEEK_SET) != static_cast<int64_t>(info.dataOffset) ||
        file.Read(pixels.Data(), pixels.Size()) != static_cast<ssize_t>(pixels.Size())) {
        SW_LOG_ERROR(m_Log, "%s pixel data not read", OSD_BMP_PATH);
        return false;
    }
    return true;
}
