#pragma once
// Weave: each interlaced frame is shown twice with its fields left interleaved, first the input
// surface itself, then a copy of it. A frame that stands for its second field alone is shown once,
// as the input surface itself.
#include "Deinterlacer/deinterlacebase.h"

namespace neb {
namespace compute {

class DeinterlaceWeave : public DeinterlaceBase {
public:
    DeinterlaceWeave(const NEBRefPtr<NEBCDevice>& device, const NEBRefPtr<NEBPerformanceCounter>& counter)
        : DeinterlaceBase(device, counter) {}

    bool IsKernelTypeSupported(int32_t type) override { return type == 0 || type == 1; }
    NEB_ERROR Execute(NEBCSurface* pSurfaceIn, NEBCSurface** out) override;
    NEB_ERROR ExecuteFieldAlone(NEBCSurface* in, NEBCSurface** out) override;
    NEB_ERROR Reset() override;

private:
    bool m_secondField = false;
};

}  // namespace compute
}  // namespace neb
