// The camera function against an independent reader, tshark's USB video dissector. The camera
// fixtures, wrapped into a usbmon capture of their enumeration, decode to the format and frame
// indexes, sizes and intervals our descriptor parser finds; and our probe and commit answers,
// wrapped as the control transfers that carry them after that enumeration, decode as
// "Probe/Commit Info" with the format, frame, interval and frame size we meant to answer.
// Skipped only where tshark is missing (scripts/setup installs it).
#include "usb/UvcDescriptorParser.h"
#include "usb/UvcEvents.h"

#include "support/FakeUsbHost.h"
#include "support/FakeV4l2.h"
#include "support/TempRoot.h"
#include "support/TsharkNumbers.h"
#include "usb/UvcV4l2Ops.h"
#include "xp/CProgramRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace UvcTsharkTestFile {

namespace {

using Numbers = std::vector<unsigned long>;
using Bytes = std::vector<uint8_t>;
using TestSupport::TsharkNumbers;
// The UVC gadget's output node. The fake V4L2 queues the host's setup and data stages on it, and
// UvcEvents writes its responses there, where Responses reads them back.
const std::string GADGET = "/dev/video2";

// One usbmon record (link type 220, 64-byte header, little-endian) and the pcap around them.
class UsbmonCapture {
public:
    // Adds one control transfer as two records with the same URB id: the submission with the setup
    // packet and no data, then the completion with the answer as its data. Both give the answer's
    // size as the length. The id then steps, so tshark can match each completion to its own setup.
    void Control(const Bytes& setup, const Bytes& answer)
    {
        Record('S', setup, static_cast<uint32_t>(answer.size()), {});
        Record('C', {}, static_cast<uint32_t>(answer.size()), answer);
        ++m_Urb;
    }
    void Write(const std::string& path) const
    {
        std::ofstream out(path, std::ios::binary);
        // The pcap global header is written in host byte order, and the 0xA1B2C3D4 magic tells the
        // reader which order that is. 0x00040002 lands as bytes 02 00 04 00, which is version 2.4.
        // Then come zone 0, sigfigs 0, snap length 65535 and link type 220.
        const uint32_t header[] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 220};
        out.write(reinterpret_cast<const char*>(header), sizeof(header));
        // The records follow directly, each already carrying its own pcap record header.
        out.write(reinterpret_cast<const char*>(m_Records.data()), static_cast<std::streamsize>(m_Records.size()));
    }

private:
    void Record(char kind, const Bytes& setup, uint32_t length, const Bytes& data)
    {
        // Builds the 64-byte usbmon header field by field and leaves the timestamp bytes 16–27 at
        // zero; the time goes in pcap's record header instead.
        Bytes h(64, 0);
        memcpy(&h[0], &m_Urb, 8);
        h[8] = static_cast<uint8_t>(kind);
        h[9] = 2;     // control
        h[10] = 0x80; // endpoint 0, in
        h[11] = 2;    // device
        h[12] = 1;    // bus
        // A completion has no setup stage, so its setup flag is '-' and its setup bytes stay zero.
        // A submission marks its setup as present with 0.
        h[14] = setup.empty() ? '-' : 0;
        // The submission marks its data as absent with '<'. The completion's 0 says data follows
        // the header.
        h[15] = kind == 'S' ? '<' : 0;
        const int32_t status = kind == 'S' ? -115 : 0;
        memcpy(&h[28], &status, 4);
        // The length is the expected transfer size in both records. The captured length is what
        // actually follows: 0 for a submission, the answer's size for a completion.
        memcpy(&h[32], &length, 4);
        const uint32_t captured = static_cast<uint32_t>(data.size());
        memcpy(&h[36], &captured, 4);
        // Exactly eight bytes are copied, so any setup passed here must be a full setup packet.
        if (!setup.empty()) {
            memcpy(&h[40], setup.data(), 8);
        }
        h.insert(h.end(), data.begin(), data.end());
        // Seconds are fixed at 1 and the microsecond count rises by one per record, keeping the
        // packets in order. Included and original lengths are both 64 plus the data, e.g. 82 for
        // an 18-byte device descriptor.
        const uint32_t record[] = {1, m_Time++, static_cast<uint32_t>(h.size()), static_cast<uint32_t>(h.size())};
        m_Records.insert(m_Records.end(), reinterpret_cast<const uint8_t*>(record),
                         reinterpret_cast<const uint8_t*>(record) + sizeof(record));
        m_Records.insert(m_Records.end(), h.begin(), h.end());
    }

    // Starts at 1 and is shared by the two records of one transfer.
    uint64_t m_Urb = 1;
    uint32_t m_Time = 0;
    // Record headers and records back to back, without the global header that Write adds.
    Bytes m_Records;
};

Bytes GetDescriptor(uint8_t type, uint16_t length)
{
    // Standard GET_DESCRIPTOR setup: request 0x80/0x06, the descriptor type in wValue's high byte,
    // index 0, and wLength little-endian. A length of 300 is written as 0x2C, 0x01.
    return {0x80, 0x06, 0x00, type, 0x00, 0x00, static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
}

// The enumeration of the fixture: its device and configuration descriptors.
UsbmonCapture Enumeration(const TestSupport::UsbFixture_t& fixture)
{
    UsbmonCapture capture;
    capture.Control(GetDescriptor(1, 18), fixture.device);
    // The first configuration is asked for at its whole length, so its video interfaces come
    // before any class request appended later. .at(0) throws on a fixture with no configuration.
    capture.Control(GetDescriptor(2, static_cast<uint16_t>(fixture.configs.at(0).size())), fixture.configs.at(0));
    return capture;
}

// The fields of every packet, each field's values of all packets in one list.
std::vector<Numbers> Dissect(const UsbmonCapture& capture, const std::vector<std::string>& fields,
                             const std::string& filter = "")
{
    // mkstemp replaces the XXXXXX in this array and creates the file. Only the name is kept, since
    // Write opens the path itself.
    char pcap[] = "/tmp/sw-uvc-XXXXXX";
    const int fd = ::mkstemp(pcap);
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
    EXPECT_GE(fd, 0);
    ::close(fd);
    capture.Write(pcap);
    // -n skips name resolution, and -T fields prints one tab-separated line per packet. The comma
    // aggregator joins a field's several occurrences within one packet into one cell.
    std::vector<std::string> argv = {"tshark", "-n", "-r",           pcap, "-T",
                                     "fields", "-E", "separator=/t", "-E", "aggregator=,"};
    if (!filter.empty()) {
        // The display filter keeps only the packets it matches, so enumeration and data-less
        // records can be kept out of the columns.
        argv.insert(argv.end(), {"-Y", filter});
    }
    for (const auto& field : fields) {
        // Fields print in the order given, and that order is the index of the column each one
        // fills.
        argv.insert(argv.end(), {"-e", field});
    }
    std::string output;
    EXPECT_EQ(0, XP::CProgramRunner::Run(argv, &output));
    ::unlink(pcap);
    std::vector<Numbers> columns(fields.size());
    std::stringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::stringstream cells(line);
        std::string cell;
        // Each cell is split into its numbers and appended to its field's column, so a column
        // lists all that field's values in packet order. A line that ends early adds nothing to
        // the remaining columns.
        for (size_t i = 0; i < fields.size() && std::getline(cells, cell, '\t'); ++i) {
            const Numbers values = TsharkNumbers(cell);
            columns[i].insert(columns[i].end(), values.begin(), values.end());
        }
    }
    return columns;
}

std::vector<UvcDescriptorParser::Format_t> Parse(const TestSupport::UsbFixture_t& fixture)
{
    TestSupport::FakeUsbHost host;
    host.Plug(fixture, 1, {1});
    std::vector<UvcDescriptorParser::Format_t> formats;
    // Finds the plugged fixture by the little-endian vendor and product ids in device descriptor
    // bytes 8–11; bytes 0x34, 0x12 give 0x1234.
    const UsbDeviceId_t id{static_cast<uint16_t>(fixture.device[8] | fixture.device[9] << 8),
                           static_cast<uint16_t>(fixture.device[10] | fixture.device[11] << 8)};
    EXPECT_EQ(0, UvcDescriptorParser::ReadCameraFormats(id, formats));
    return formats;
}

class UvcTshark : public ::testing::Test {
protected:
    // A skip from SetUp ends the test before its body runs.
    void SetUp() override
    {
        // Programs run only from the device root under test; the host's tool is linked in.
        if (!m_Root.LinkHostProgram("tshark")) {
            GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
        }
    }
    TestSupport::TempRoot m_Root;
};

using UvcCreaterTest = UvcTshark;
using UvcEventsTest = UvcTshark;

TEST_F(UvcCreaterTest, TsharkReadsTheSameFormatsFramesSizesAndIntervalsAsTheParser)
{
    // The expected columns are built from the parser's result in this same field order. Each is
    // then compared with what tshark decodes from the enumeration of the same fixture.
    const std::vector<std::string> fields = {
        "usbvideo.format.index",   "usbvideo.frame.index",        "usbvideo.frame.width",       "usbvideo.frame.height",
        "usbvideo.frame.interval", "usbvideo.frame.interval.min", "usbvideo.frame.interval.max"};
    for (const char* name : {"camera_mjpeg_yuy2", "camera_h264"}) {
        SCOPED_TRACE(name);
        const auto fixture = TestSupport::LoadUsbFixture(name);
        std::vector<Numbers> model(fields.size());
        for (const auto& format : Parse(fixture)) {
            model[0].push_back(format.index);
            for (const auto& frame : format.frames) {
                model[1].push_back(frame.index);
                model[2].push_back(frame.width);
                model[3].push_back(frame.height);
                // A continuous frame's first and last intervals go to tshark's minimum and maximum
                // fields. A discrete frame's whole list goes to the interval field, in order.
                if (frame.continuous) {
                    model[5].push_back(frame.intervals.front());
                    model[6].push_back(frame.intervals.back());
                } else {
                    model[4].insert(model[4].end(), frame.intervals.begin(), frame.intervals.end());
                }
            }
        }
        const auto decoded = Dissect(Enumeration(fixture), fields);
        // Stops with one clear message instead of a mismatch for every field.
        ASSERT_FALSE(decoded[0].empty()) << "tshark decoded no video streaming descriptors";
        for (size_t i = 0; i < fields.size(); ++i) {
            // Lists are compared whole, so the order and count of values must agree as well.
            EXPECT_EQ(decoded[i], model[i]) << fields[i];
        }
    }
}

TEST_F(UvcEventsTest, TsharkDecodesOurProbeAndCommitAnswers)
{
    const auto fixture = TestSupport::LoadUsbFixture("camera_mjpeg_yuy2");
    UvcFunctionParam_t param;
    // The stream parameter copies the parser's formats and frames, keeping their indexes and
    // interval lists.
    for (const auto& format : Parse(fixture)) {
        UvcStreamFormatInfo_t info{format.index, "MJPG", {}};
        for (const auto& frame : format.frames) {
            info.frames.push_back({frame.index, frame.width, frame.height, frame.intervals});
        }
        param.formats.push_back(info);
    }
    TestSupport::FakeV4l2 v4l2;
    v4l2.AddCaptureNode("/dev/video0");
    v4l2.AddOutputNode(GADGET);
    const int capture = UvcV4l2Ops::OpenCaptureVideoDevice("/dev/video0");
    const int output = UvcV4l2Ops::OpenOutputVideoDevice(GADGET);
    UvcEvents events;
    events.Initialize(capture, output, param);
    // The answers are appended after the enumeration, so tshark has seen the video interface
    // before the class requests.
    UsbmonCapture transfers = Enumeration(fixture);
    // Queues one setup on the gadget, lets UvcEvents handle it, and records the newest response as
    // that setup's completion. wValue and wIndex are rebuilt from little-endian bytes 2–5, so
    // {0x00, 0x01} gives 0x0100. The length is fixed at 34.
    auto ask = [&](const Bytes& setup) {
        v4l2.QueueSetup(GADGET, {setup[0], setup[1], static_cast<uint16_t>(setup[2] | setup[3] << 8),
                                 static_cast<uint16_t>(setup[4] | setup[5] << 8), 34});
        events.ProcessSinkEvents();
        const UvcReqData_t answer = v4l2.Responses(GADGET).back();
        transfers.Control(setup, Bytes(answer.data, answer.data + answer.length));
    };
    // The host probes MJPEG 640x480 at 1000000, then commits it.
    for (uint8_t selector : {1, 2}) {
        // SET_CUR (0x21, 0x01) on interface 1, with the control selector in wValue's high byte:
        // selector 1 gives 0x0100 and selector 2 gives 0x0200.
        v4l2.QueueSetup(GADGET, {0x21, 0x01, static_cast<uint16_t>(selector << 8), 1, 34});
        // Each SET_CUR takes two rounds: the setup here, then the data stage queued below.
        events.ProcessSinkEvents();
        UvcReqData_t data;
        data.length = 34;
        // Probe layout: bFormatIndex at byte 2, bFrameIndex at byte 3 and dwFrameInterval at bytes
        // 4–7, copied in host byte order.
        data.data[2] = 1;
        data.data[3] = 2;
        const uint32_t interval = 1000000;
        memcpy(data.data + 4, &interval, 4);
        v4l2.QueueData(GADGET, data);
        events.ProcessSinkEvents();
    }
    ask({0xA1, 0x81, 0x00, 0x01, 0x01, 0x00, 34, 0}); // GET_CUR probe
    ask({0xA1, 0x81, 0x00, 0x02, 0x01, 0x00, 34, 0}); // GET_CUR commit
    ask({0xA1, 0x83, 0x00, 0x01, 0x01, 0x00, 34, 0}); // GET_MAX probe
    ask({0xA1, 0x82, 0x00, 0x01, 0x01, 0x00, 34, 0}); // GET_MIN probe
    // Filtering on the frame-size field keeps only the four answers. It drops the enumeration
    // records and every submission, since those carry no data.
    const auto decoded = Dissect(transfers,
                                 {"usbvideo.format.index", "usbvideo.frame.index", "usbvideo.frame.interval",
                                  "usbvideo.probe.maxVideoFrameSize"},
                                 "usbvideo.probe.maxVideoFrameSize");
    // Each list holds the four answers in the order asked: GET_CUR probe, GET_CUR commit, GET_MAX,
    // GET_MIN. Both GET_CUR answers repeat the committed format 1, frame 2 and interval 1000000.
    EXPECT_EQ((Numbers{1, 1, 2, 1}), decoded[0]) << "bFormatIndex";
    EXPECT_EQ((Numbers{2, 2, 1, 1}), decoded[1]) << "bFrameIndex";
    EXPECT_EQ((Numbers{1000000, 1000000, 666666, 333333}), decoded[2]) << "dwFrameInterval";
    // 614400 equals 640 × 480 × 2.
    EXPECT_EQ((Numbers{614400, 614400, 614400, 1843200}), decoded[3]) << "dwMaxVideoFrameSize";
    v4l2.Close(capture);
    v4l2.Close(output);
}

} // namespace

} // namespace UvcTsharkTestFile
