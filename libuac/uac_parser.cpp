/*
 * Turns a device's configuration descriptor into the audio control model. The model holds the
 * control interface's header, unit and terminal descriptors, the streaming interfaces the header
 * lists with their usable alternate settings, and one route tree per output terminal. Descriptors
 * are read through a bounds-checked view and walked by their own length bytes, stopping at any
 * length that cannot advance or would overrun. Streaming interfaces are filled only after the
 * control interface has been parsed, so interface order matters.
 */
#include "libuac/uac_parser.h"

#include "libuac/uac_audio_route_impl.h"
#include "libuac/uac_exception.h"
#include "libuac/uac_trace.h"
#include "usbhost/UsbHostDevice.h"

#include <deque>
#include <set>
#include <string>

namespace uac {

namespace {

constexpr const char* UAC_SOURCE = "uac_parser";

// Interface classes and subclasses.
constexpr uint8_t CLASS_AUDIO = 1;
constexpr uint8_t SUBCLASS_AUDIOCONTROL = 1;
constexpr uint8_t SUBCLASS_AUDIOSTREAMING = 2;

// Audio control descriptor subtypes.
constexpr uint8_t AC_HEADER = 1;
constexpr uint8_t AC_INPUT_TERMINAL = 2;
constexpr uint8_t AC_OUTPUT_TERMINAL = 3;
constexpr uint8_t AC_MIXER_UNIT = 4;
constexpr uint8_t AC_FEATURE_UNIT = 6;
// Audio streaming descriptor subtypes.
constexpr uint8_t AS_GENERAL = 1;
constexpr uint8_t AS_FORMAT_TYPE = 2;
constexpr uint8_t AS_FORMAT_SPECIFIC = 3;
// Class-specific endpoint descriptor subtype.
constexpr uint8_t EP_GENERAL = 1;
// Format types whose descriptor carries channels, sizes and frequencies.
constexpr uint8_t FORMAT_TYPE_I = 1;
constexpr uint8_t FORMAT_TYPE_III = 3;

constexpr size_t HEADER_MIN_LENGTH = 8; // a header must be longer than 7 bytes
constexpr size_t FREQUENCY_TABLE = 8;   // first byte of a format's frequencies, 3 bytes each
constexpr uint8_t ENDPOINT_ISOCHRONOUS = 1;

// One class-specific descriptor: bytes beyond its own length read as 0, so a short descriptor
// never reaches into its neighbour or past the host's buffer.
struct descriptor_view {
    const uint8_t* bytes;
    size_t length;

    uint8_t u8(size_t at) const { return at < length ? bytes[at] : 0; }
    uint16_t u16(size_t at) const { return static_cast<uint16_t>(u8(at) | (u8(at + 1) << 8)); }
    // Reads three little-endian bytes, the layout sample frequencies use; bytes 0x80, 0xBB, 0x00
    // give 48000.
    uint32_t u24(size_t at) const { return u8(at) | (u8(at + 1) << 8) | (static_cast<uint32_t>(u8(at + 2)) << 16); }
    uint8_t subtype() const { return u8(2); }
};

void parse_ac_header(uac_audio_control& ac, const descriptor_view& d)
{
    ac.bcdADC = d.u16(3);
    ac.wTotalLength = d.u16(5);
    const uint8_t count = d.u8(7);
    // Stops at the announced count or at the end of the header, whichever comes first; a count of
    // 3 in a 10-byte header lists only two interfaces.
    for (size_t i = 0; i < count && HEADER_MIN_LENGTH + i < d.length; ++i) {
        const uint8_t number = d.u8(HEADER_MIN_LENGTH + i);
        ac.streaming_interfaces.push_back(std::make_shared<uac_streaming_interface>(number));
        UAC_TRACE("\t got Audio Streaming interface at: %d", number);
    }
}

void parse_input_terminal(uac_audio_control& ac, const descriptor_view& d)
{
    uac_input_terminal t;
    t.bTerminalID = d.u8(3);
    t.wTerminalType = d.u16(4);
    t.bAssocTerminal = d.u8(6);
    t.bNrChannels = d.u8(7);
    t.wChannelConfig = d.u16(8);
    t.iChannelNames = d.u8(10);
    t.iTerminal = d.u8(11);
    UAC_TRACE("\t got INPUT_TERMINAL %d: type=0x%x", t.bTerminalID, t.wTerminalType);
    ac.input_terminals.push_back(t);
}

void parse_output_terminal(uac_audio_control& ac, const descriptor_view& d)
{
    uac_output_terminal t;
    t.bTerminalID = d.u8(3);
    t.wTerminalType = d.u16(4);
    t.bAssocTerminal = d.u8(6);
    t.bSourceID = d.u8(7);
    t.iTerminal = d.u8(8);
    UAC_TRACE("\t got OUTPUT_TERMINAL %d: type=0x%x", t.bTerminalID, t.wTerminalType);
    ac.output_terminals.push_back(t);
}

void parse_feature_unit(uac_audio_control& ac, const descriptor_view& d)
{
    uac_unit u;
    u.bDescriptorSubtype = AC_FEATURE_UNIT;
    u.bUnitID = d.u8(3);
    u.bSourceID = d.u8(4);
    u.bControlSize = d.u8(5);
    UAC_TRACE("\t got FEATURE_UNIT %d: bSourceId=0x%x", u.bUnitID, u.bSourceID);
    ac.units.push_back(u);
}

void parse_ac_descriptor(uac_audio_control& ac, const descriptor_view& d)
{
    UAC_TRACE("got descriptor sizeof(%d) %d:%d", static_cast<int>(d.length), d.u8(1), d.subtype());
    switch (d.subtype()) {
    case AC_HEADER: UAC_TRACE("%s", "got another HEADER descriptor. A bug or buggy device?"); break;
    case AC_INPUT_TERMINAL: parse_input_terminal(ac, d); break;
    case AC_OUTPUT_TERMINAL: parse_output_terminal(ac, d); break;
    // A mixer unit keeps only its id; its sources are not read, so route building never walks past
    // a mixer.
    case AC_MIXER_UNIT: ac.units.push_back({AC_MIXER_UNIT, d.u8(3), 0, 0}); break;
    case AC_FEATURE_UNIT: parse_feature_unit(ac, d); break;
    default: UAC_TRACE("Unsupported AC descriptor: %d, size=%d", d.subtype(), static_cast<int>(d.length)); break;
    }
}

// Walks the descriptors after the header. A length that would not advance the walk, or that runs
// past the bytes, ends it.
void walk_ac_descriptors(uac_audio_control& ac, const std::vector<uint8_t>& extra)
{
    // The walk starts just after the header, whose length the caller has checked against the
    // buffer size, so remaining cannot wrap.
    size_t at = extra[0];
    size_t remaining = extra.size() - at;
    // Fewer than three remaining bytes cannot hold a length, type and subtype, so they are
    // ignored.
    while (remaining > 2) {
        const size_t length = extra[at];
        if (length > remaining) {
            UAC_TRACE("Bad descriptor size, exceeds remaining bytes %d < %d", static_cast<int>(remaining),
                      static_cast<int>(length));
            return;
        }
        // A length below 2 would not move past the length and type bytes, and a length of 0 would
        // loop forever.
        if (length < 2) {
            UAC_TRACE("Bad descriptor size %d, stop walking", static_cast<int>(length));
            return;
        }
        parse_ac_descriptor(ac, {extra.data() + at, length});
        at += length;
        remaining -= length;
    }
}

// A child for one source id of a route node: a unit (which is walked further unless the route
// met it before, which only a circle of units can do) or an input terminal (which ends the branch).
void add_source(const uac_audio_control& ac, uac_route_node& node, uint8_t source, std::string& chain,
                std::deque<uac_route_node*>& queue, std::set<uint8_t>& visited)
{
    // Units are searched before input terminals, so an id used by both resolves to the unit.
    for (const auto& unit : ac.units) {
        if (unit.bUnitID != source) {
            continue;
        }
        // A unit already met on this route adds no node and falls through to the input terminal
        // search, which either ends the branch or marks the chain invalid.
        if (!visited.insert(source).second) {
            break;
        }
        auto child = std::make_unique<uac_route_node>();
        child->parent = &node;
        child->kind = uac_route_node::UNIT;
        child->unit = unit;
        chain += " < unit " + std::to_string(source);
        // Only units are queued for further walking; an input terminal is always a leaf.
        queue.push_back(child.get());
        node.children.push_back(std::move(child));
        return;
    }
    for (const auto& input : ac.input_terminals) {
        if (input.bTerminalID == source) {
            auto child = std::make_unique<uac_route_node>();
            child->parent = &node;
            child->kind = uac_route_node::INPUT_TERMINAL;
            child->input = input;
            chain += " < in " + std::to_string(source);
            node.children.push_back(std::move(child));
            return;
        }
    }
    // Reached when the id names neither a new unit nor an input terminal; the node gets no child,
    // and the route is still kept.
    chain += " <- This topology looks invalid, not ending with the Terminal.";
}

void build_audio_topology(uac_audio_control& ac)
{
    // Each output terminal gets its own tree and its own visited set, so a unit shared by two
    // routes appears in both.
    for (const auto& output : ac.output_terminals) {
        auto root = std::make_unique<uac_route_node>();
        root->output = output;
        std::string chain = "out " + std::to_string(output.bTerminalID);
        std::deque<uac_route_node*> queue{root.get()};
        std::set<uint8_t> visited;
        // Breadth first: for output 3 fed by unit 5, which is fed by input 1, the chain reads "out
        // 3 < unit 5 < in 1".
        while (!queue.empty()) {
            uac_route_node* node = queue.front();
            queue.pop_front();
            if (node->kind == uac_route_node::OUTPUT_TERMINAL) {
                add_source(ac, *node, node->output.bSourceID, chain, queue, visited);
            } else if (node->kind == uac_route_node::UNIT && node->unit.bDescriptorSubtype == AC_FEATURE_UNIT) {
                add_source(ac, *node, node->unit.bSourceID, chain, queue, visited);
            }
        }
        UAC_TRACE("audio route chain : %s", chain.c_str());
        // Routes are kept in output terminal order, including those whose chain was marked
        // invalid.
        ac.routes.push_back(std::make_shared<uac_audio_route_impl>(std::move(root), chain));
    }
}

std::shared_ptr<uac_audio_control> parse_audiocontrol(const UsbInterfaceDescriptor_t& intf)
{
    const auto& extra = intf.extra;
    // Three bytes are the least needed to read the header's length, type and subtype below.
    if (extra.size() <= 2) {
        throw uac_exception("no extra data available for a given interface: bInterfaceNumber=%d",
                            intf.bInterfaceNumber);
    }
    // Capping the view at the buffer size stops a header that claims more bytes than exist from
    // being read past the end.
    const descriptor_view header{extra.data(), std::min<size_t>(extra[0], extra.size())};
    // The header must come first and be at least 8 bytes long, which covers the fields up to the
    // interface count.
    if (header.subtype() != AC_HEADER || extra[0] < HEADER_MIN_LENGTH) {
        throw uac_exception("expected a HEADER first but got an invalid descriptor sizeof(%d) %d:%d", extra[0],
                            extra[1], extra[2]);
    }
    UAC_TRACE("got HEADER descriptor. sizeof(%d)", extra[0]);
    auto ac = std::make_shared<uac_audio_control>();
    ac->bInterfaceNumber = intf.bInterfaceNumber;
    ac->iInterface = intf.iInterface;
    parse_ac_header(*ac, header);
    // A wTotalLength mismatch is only traced; parsing goes on with the bytes that are present.
    if (ac->wTotalLength != extra.size()) {
        UAC_TRACE("wTotalLength mismatch with actual data available: %d != %d", ac->wTotalLength,
                  static_cast<int>(extra.size()));
    }
    // A header longer than the buffer leaves no descriptors to walk, but the topology is still
    // built from what was parsed.
    if (extra[0] <= extra.size()) {
        walk_ac_descriptors(*ac, extra);
    }
    build_audio_topology(*ac);
    return ac;
}

void parse_as_format_type_1_3(uac_format_type& format, const descriptor_view& d)
{
    format.bNrChannels = d.u8(4);
    format.bSubframeSize = d.u8(5);
    format.bBitResolution = d.u8(6);
    format.bSamFreqType = d.u8(7);
    // A frequency type of 0 means a continuous range, given as lower and upper limits at bytes 8
    // and 11.
    if (format.bSamFreqType == 0) {
        format.tLowerSamFreq = d.u24(FREQUENCY_TABLE);
        format.tUpperSamFreq = d.u24(FREQUENCY_TABLE + 3);
        return;
    }
    // Only the frequencies that lie inside the descriptor, however many it announces.
    for (size_t i = 0; i < format.bSamFreqType && FREQUENCY_TABLE + 3 * (i + 1) <= d.length; ++i) {
        // With bSamFreqType 2, a 14-byte descriptor yields both frequencies, but a 12-byte one
        // yields only the first.
        const uint32_t frequency = d.u24(FREQUENCY_TABLE + 3 * i);
        UAC_TRACE("supported freq %d", static_cast<int>(frequency));
        format.tSamFreq.push_back(frequency);
    }
}

void parse_format(uac_format_type& format, const descriptor_view& d)
{
    // Reset first so that a second format descriptor in the same setting leaves no fields of the
    // first behind.
    format = {};
    format.bFormatType = d.u8(3);
    if (format.bFormatType == FORMAT_TYPE_I || format.bFormatType == FORMAT_TYPE_III) {
        parse_as_format_type_1_3(format, d);
    }
}

// The class-specific descriptors of one alternate setting; true when both AS_GENERAL and
// FORMAT_TYPE were there.
bool parse_as_descriptors(uac_altsetting& alt, const std::vector<uint8_t>& extra)
{
    bool general = false;
    bool format = false;
    size_t at = 0;
    while (extra.size() - at > 2) {
        const size_t length = extra[at];
        // A length that is too short or that overruns ends the walk, keeping what was found so
        // far.
        if (length < 2 || length > extra.size() - at) {
            break;
        }
        const descriptor_view d{extra.data() + at, length};
        if (d.subtype() == AS_GENERAL) {
            UAC_TRACE("%s", "got AS_GENERAL descriptor");
            alt.bTerminalLink = d.u8(3);
            alt.bDelay = d.u8(4);
            alt.wFormatTag = d.u16(5);
            general = true;
        } else if (d.subtype() == AS_FORMAT_TYPE) {
            UAC_TRACE("%s", "got AS_FORMAT_TYPE descriptor");
            parse_format(alt.format, d);
            format = true;
        } else if (d.subtype() == AS_FORMAT_SPECIFIC) {
            UAC_TRACE("%s", "got AS_FORMAT_SPECIFIC descriptor");
        }
        at += length;
    }
    return general && format;
}

void parse_ep_descriptors(uac_altsetting& alt, const std::vector<uint8_t>& extra)
{
    size_t at = 0;
    // Endpoint walks need more than three bytes left, since the general descriptor's first field
    // sits at offset 3.
    while (extra.size() - at > 3) {
        const size_t length = extra[at];
        if (length < 2 || length > extra.size() - at) {
            break;
        }
        const descriptor_view d{extra.data() + at, length};
        // A later general descriptor overwrites the fields of an earlier one.
        if (d.subtype() == EP_GENERAL) {
            alt.bmAttributes = d.u8(3);
            alt.bLockDelayUnits = d.u8(4);
            alt.wLockDelay = d.u16(5);
        }
        at += length;
    }
}

// True when the alternate setting is kept.
bool parse_altsetting(uac_streaming_interface& si, const UsbInterfaceDescriptor_t& intf, size_t position)
{
    UAC_TRACE("parsing altsetting=%d descriptor...", intf.bAlternateSetting);
    uac_altsetting alt;
    alt.bAlternateSetting = intf.bAlternateSetting;
    // A setting that lacks either class descriptor, or has no endpoint, is dropped without a trace
    // of the reason.
    if (!parse_as_descriptors(alt, intf.extra) || intf.bNumEndpoints == 0) {
        return false;
    }
    // More than one endpoint aborts the whole device scan, unlike the quiet drops around it.
    if (intf.bNumEndpoints != 1) {
        throw uac_exception("Invalid number of endpoints in this interface(%d): %d", static_cast<int>(position),
                            intf.bNumEndpoints);
    }
    // Guards against a descriptor whose endpoint list is shorter than its count.
    if (intf.endpoints.empty()) {
        return false;
    }
    const auto& ep = intf.endpoints.front();
    UAC_TRACE("altsetting endpointAddress=%x, wMaxPacketSize=%d", ep.bEndpointAddress, ep.wMaxPacketSize);
    alt.bEndpointAddress = ep.bEndpointAddress;
    alt.wMaxPacketSize = ep.wMaxPacketSize;
    // The low two attribute bits give the transfer type; only isochronous settings are kept.
    if ((ep.bmAttributes & 0x03) != ENDPOINT_ISOCHRONOUS) {
        UAC_TRACE("%s", "Unsupported transfer type.");
        return false;
    }
    parse_ep_descriptors(alt, ep.extra);
    si.altsettings.push_back(std::move(alt));
    return true;
}

void parse_audiostreaming_intf(uac_streaming_interface& si, const UsbInterface_t& interface)
{
    // Position 0 is the zero-bandwidth setting.
    for (size_t position = 1; position < interface.altsettings.size(); ++position) {
        (void)parse_altsetting(si, interface.altsettings[position], position);
    }
}

void scan_audiostreaming(uac_audio_control& ac, const UsbInterface_t& interface)
{
    // The interface number comes from the first alternate setting, which the caller has checked
    // exists.
    const uint8_t number = interface.altsettings.front().bInterfaceNumber;
    for (const auto& si : ac.streaming_interfaces) {
        // Only interfaces listed in the header are filled; a streaming interface the header does
        // not list is skipped.
        if (si->bInterfaceNr == number) {
            UAC_TRACE("parse AS interface %d", number);
            parse_audiostreaming_intf(*si, interface);
            return;
        }
    }
    UAC_TRACE("%s", "This AudioStreaming interface is not part of current AudioControl.");
}

UsbConfigDescriptor_t read_config(UsbHostDevice& device)
{
    UsbConfigDescriptor_t config;
    // Falls back to the first configuration when the active one cannot be read; only a failure of
    // that second read throws.
    if (device.GetActiveConfigDescriptor(config) == 0) {
        return config;
    }
    const int result = device.GetConfigDescriptor(0, config);
    if (result != 0) {
        throw usb_exception_impl("libusb_get_config_descriptor()", result);
    }
    return config;
}

} // namespace

std::shared_ptr<uac_audio_control> uac_scan_device(UsbHostDevice& device)
{
    const UsbConfigDescriptor_t config = read_config(device);
    std::shared_ptr<uac_audio_control> ac;
    for (const auto& interface : config.interfaces) {
        if (interface.altsettings.empty()) {
            continue;
        }
        const auto& first = interface.altsettings.front();
        if (first.bInterfaceClass != CLASS_AUDIO) {
            continue;
        }
        UAC_TRACE("found AUDIO Class interface, subclass=0x%x, protocol=%d", first.bInterfaceSubClass,
                  first.bInterfaceProtocol);
        if (first.bInterfaceSubClass == SUBCLASS_AUDIOCONTROL) {
            // A later audio control interface replaces the model built so far.
            ac = parse_audiocontrol(first);
        } else if (first.bInterfaceSubClass == SUBCLASS_AUDIOSTREAMING) {
            // A streaming interface seen before any control interface makes the whole device
            // invalid, since there is no list yet to place it in.
            if (!ac) {
                throw invalid_device_exception();
            }
            scan_audiostreaming(*ac, interface);
        }
    }
    // A configuration without an audio control interface is rejected as well.
    if (!ac) {
        throw invalid_device_exception();
    }
    return ac;
}

bool uac_terminal_type_matches(uint16_t wanted, uint16_t terminal_type)
{
    // A wanted type with a non-zero low byte must match exactly.
    if ((wanted & 0x00FF) != 0) {
        return wanted == terminal_type;
    }
    // With a zero low byte, the terminal's high-byte bits must lie within the wanted high byte.
    // For example, wanted 0x0200 accepts 0x0201, since 0x0201 & 0x02FF equals 0x0201, but rejects
    // 0x0301. Wanted 0x0000 accepts only types whose high byte is 0.
    return (terminal_type & (wanted | 0x00FF)) == terminal_type;
}

} // namespace uac
