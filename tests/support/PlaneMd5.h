#pragma once
// The md5 sums that compare a decoder's pictures with ffmpeg's, plane by plane: ffmpeg's of
// each frame's plane as coded (extractplanes, so no range conversion; "-pix_fmt gray" alone
// would stretch limited-range samples to full range, which no decoder's own output matches),
// and the same lowercase hex digest of bytes a test takes from a picture.
//
//   std::vector<std::string> luma;
//   ASSERT_TRUE(TestSupport::FfmpegPlaneMd5s(path, "y", luma));
//   EXPECT_EQ(TestSupport::Md5Hex(ourLuma), luma[0]);
#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// ffmpeg's md5 of one plane ("y", "u" or "v") of every frame, in display order, appended to
// md5s; false when ffmpeg is missing or fails on the file.
bool FfmpegPlaneMd5s(const std::string& path, const std::string& plane, std::vector<std::string>& md5s);

// The md5 of the bytes as 32 lowercase hex digits.
std::string Md5Hex(const std::string& bytes);
std::string Md5Hex(const std::vector<uint8_t>& bytes);

} // namespace TestSupport
