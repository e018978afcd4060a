#pragma once
// The pair of callbacks by which a software input hands its pictures and blocks of sound to an
// output: the producer subscribes both and calls them on its own thread.
#include "cmf/Picture.h"
#include "cmf/Sound.h"
#include "xp/CFunctor.h"

struct FlowReceiver_t {
    XP::CFunctor<void(const Cmf::Picture&)> pictureCallback;
    // Stream index, block.
    XP::CFunctor<void(unsigned long, const Cmf::Sound&)> soundCallback;
};
