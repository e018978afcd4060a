#pragma once
// Routes what the FFmpeg libraries (and the codec libraries they wrap) report into the log:
// every message goes to "sw.ffmpeg" at debug level, none to the terminal. Installed once per
// process by the first engine made; any thread may call Install.
namespace AlFfmpegLog {

void Install();

} // namespace AlFfmpegLog
