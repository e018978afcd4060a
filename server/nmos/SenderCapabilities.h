#pragma once
// The IS-11 sender capabilities each kind of sender publishes: fixed JSON texts with one
// constraint set each, copied into the sender records by the builders. Constant data: any
// thread may call any of them at any time; nothing can fail.

// JPEG XS video (AV group 1) and H.264/H.265 video (group 2): the same set apart from the media
// types.
const char* GetVideoSenderConstraintJpegxs();
const char* GetVideoSenderConstraintH264();
// PCM audio: two channels of 16, 20 or 24 bits at 44.1 or 48 kHz.
const char* GetAudioSenderConstraintDefault();
// Ancillary data; the one set with preference 100.
const char* GetAncSenderConstraintDefault();
