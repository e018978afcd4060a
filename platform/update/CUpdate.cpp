#include "update/CUpdate.h"

uint32_t CUpdate::Percentage(uint32_t done, uint32_t total)
{
    // The library computes in 32 bits: a done count above 42949672 wraps, as it always has.
    return total == 0 ? 0 : done * 100u / total;
}

void CUpdate::Progress(uint32_t done, uint32_t total)
{
    SetPercentage(Percentage(done, total));
}
