#pragma once
// The directional deinterlacer: motion-adaptive and edge-directed. Every input field gives one
// progressive frame, two fields behind the input: its missing lines come from an interpolation
// along the local edge direction where the picture moves and from the neighbouring fields where
// it stands still. Each output carries the time and duration of the field it shows (the first
// field of an interleaved frame of duration d at t is (t, d / 2), the second (t + d / 2, d / 2),
// a single field keeps its own), so that the picture stays in step with its times. Between
// calls it keeps on the device a history of five luma and four chroma fields, the pull-down
// statistics, a motion map per parity, two field-difference maps per parity and the
// edge-direction map.
//
// Every field of a stream is shown. The first two, which have no earlier fields to be compared
// with, come out on the third and fourth calls, and the last two, which have no later ones, in
// Drain at the end of the stream: those four are made from their own field alone, as at a
// scene's first field (the warm-up's rule, which takes every moving-looking pixel from the
// direction search), on maps of their own, so that the state the other fields are made with is
// the same as if they had not been made. So is a field whose neighbours in the history do not
// alternate in parity with it, where the field order changes between interleaved frames: the
// neighbours would give it lines and motion from rows of the wrong parity.
//
// The GPU work sits behind DeinterlaceDirKernels; DeinterlaceDirGPU runs it with six OpenCL
// kernels. Kernels receive fields as images of 32-bit texels (four luma pixels, or two U,V
// pairs, each) and the planes they write as bound buffers.
#include <cstdint>

#include "Deinterlacer/deinterlacebase.h"
#include "compute/computebuffer.h"
#include "compute/computekernel.h"
#include "compute/computeplane.h"
#include "toolkit/compute.h"

namespace neb {
namespace compute {

typedef NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> NEBCPlaneY32;
typedef NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT8> NEBCPlaneY8;
typedef NEBCTypedPlane<NEBC_PLANE_UV, NEBC_UNSIGNED_INT32> NEBCPlaneUV32;
typedef NEBCTypedPlane<NEBC_PLANE_UV, NEBC_UNSIGNED_INT8> NEBCPlaneUV8;

// The four kernel steps of one field. The planes written are the output surface's own planes
// (luma and chroma with 8-bit channels) and the internal maps; fields are 32-bit texel planes.
class DeinterlaceDirKernels : public NEBCObjectImpl_T<NEBCObject> {
public:
    DeinterlaceDirKernels(NEBCDevice* device, NEBPerformanceCounter* counter)
        : NEBCObjectImpl_T<NEBCObject>(device, counter) {}

    // Adds the difference between a field and the next one of its parity to the statistics.
    virtual NEB_ERROR ExecutePullDownDetect(NEBCTypedBuffer<int32_t> pullDownData, NEBCPlaneY32 currField,
                                            NEBCPlaneY32 nextField2, int32_t top0bot1) = 0;
    // Copies the field's lines into the output and writes the direction map.
    virtual NEB_ERROR ExecuteSpatial(NEBCPlaneY8 planeOut, NEBCPlaneY8 spatialOut, NEBCPlaneY32 currField,
                                     int32_t top0bot1) = 0;
    // Writes the missing luma lines, the motion map and the future difference map. The last
    // argument holds the parity in bit 0 and the pull-down type from bit 1 up.
    virtual NEB_ERROR ExecuteTemporal(NEBCPlaneY8 planeOut, NEBCPlaneY8 spatialIn, NEBCPlaneY8 motionMap,
                                      NEBCPlaneY8 pastDiff, NEBCPlaneY8 futrDiff,
                                      NEBCTypedBuffer<int32_t> pullDownData, NEBCPlaneY32 currField,
                                      NEBCPlaneY32 prevField1, NEBCPlaneY32 prevField2, NEBCPlaneY32 nextField1,
                                      NEBCPlaneY32 nextField2, int32_t top0bot1) = 0;
    // Writes both chroma lines of every chroma field row, and the output's last row where its
    // chroma height is odd.
    virtual NEB_ERROR ExecuteTemporalChroma(NEBCPlaneUV8 planeOut, NEBCPlaneY8 motionMapIn, NEBCPlaneUV32 currField,
                                            NEBCPlaneUV32 prevField, NEBCPlaneUV32 nextField,
                                            int32_t top0bot1) = 0;
};

class DeinterlaceDirGPU : public DeinterlaceDirKernels {
public:
    DeinterlaceDirGPU(NEBCDevice* device, NEBPerformanceCounter* counter);

    NEB_ERROR ExecutePullDownDetect(NEBCTypedBuffer<int32_t> pullDownData, NEBCPlaneY32 currField,
                                    NEBCPlaneY32 nextField2, int32_t top0bot1) override;
    NEB_ERROR ExecuteSpatial(NEBCPlaneY8 planeOut, NEBCPlaneY8 spatialOut, NEBCPlaneY32 currField,
                             int32_t top0bot1) override;
    NEB_ERROR ExecuteTemporal(NEBCPlaneY8 planeOut, NEBCPlaneY8 spatialIn, NEBCPlaneY8 motionMap,
                              NEBCPlaneY8 pastDiff, NEBCPlaneY8 futrDiff, NEBCTypedBuffer<int32_t> pullDownData,
                              NEBCPlaneY32 currField, NEBCPlaneY32 prevField1, NEBCPlaneY32 prevField2,
                              NEBCPlaneY32 nextField1, NEBCPlaneY32 nextField2, int32_t top0bot1) override;
    NEB_ERROR ExecuteTemporalChroma(NEBCPlaneUV8 planeOut, NEBCPlaneY8 motionMapIn, NEBCPlaneUV32 currField,
                                    NEBCPlaneUV32 prevField, NEBCPlaneUV32 nextField, int32_t top0bot1) override;

    // Fields of at least this many texels (1280 pixels) use the wide programs.
    static const int32_t kWideTexels = 320;

private:
    NEBRefPtr<NEBCKernel> m_pPullDownKernel;
    NEBRefPtr<NEBCKernel> m_pSpatialKernel;
    NEBRefPtr<NEBCKernel> m_pSpatialKernelWide;
    NEBRefPtr<NEBCKernel> m_pTemporalKernel;
    NEBRefPtr<NEBCKernel> m_pTemporalKernelWide;
    NEBRefPtr<NEBCKernel> m_pChromaKernel;
};

class DeinterlaceDir : public DeinterlaceBase {
public:
    DeinterlaceDir(const NEBRefPtr<NEBCDevice>& device, const NEBRefPtr<NEBPerformanceCounter>& counter);
    ~DeinterlaceDir() override;

    bool IsKernelTypeSupported(int32_t type) override { return type >= 0 && type <= 2; }
    NEB_ERROR Execute(NEBCSurface* in, NEBCSurface** out) override;
    // The frame's second field made as the stream's first fields are (see the class comment),
    // stamped with the input's time; the history is left alone.
    NEB_ERROR ExecuteFieldAlone(NEBCSurface* in, NEBCSurface** out) override;
    NEB_ERROR Reset() override;
    // The fields still waiting for their successors, oldest first; the history is forgotten once
    // they are out.
    NEB_ERROR Drain(NEBCSurface** out) override;
    bool StampsItsOutputs() const override { return true; }

    // (Re)creates the maps when the geometry changed. A new set replaces the old one only when
    // every plane of it was made and cleared; on failure the old set stays and the next call
    // tries again.
    NEB_ERROR CheckInitInternalBuffers(uint32_t outputFramePitch, uint32_t fieldWidth4, uint32_t fieldHeight);

    // Replaces the kernel holder of a kernel type (tests put in holders that fail).
    void SetKernels(int32_t type, DeinterlaceDirKernels* kernels);
    uint32_t GetFieldCount() const { return m_fieldCount; }
    NEBRefPtr<NEBCBuffer> GetPullDownBuffer() const { return m_pullDown.Get(); }
    NEBRefPtr<NEBCPlane> GetMotionMap(int32_t top0bot1) const { return m_motionMap[top0bot1 & 1].Get(); }
    NEBRefPtr<NEBCPlane> GetDirectionMap() const { return m_spatial.Get(); }

private:
    static const int kKernelTypes = 3;
    DeinterlaceDirKernels* m_pKernels[kKernelTypes] = {};
    uint32_t m_fieldCount = 0;
    bool m_secondField = false;
    NEBCPlaneY8 m_diffMap[2][2];
    NEBCTypedBuffer<int32_t> m_pullDown;
    NEBCPlaneY8 m_motionMap[2];
    NEBCPlaneY32 m_fields[5];
    // The time and duration of each field of the history (-1 where unknown).
    struct FieldTime {
        int64_t pts = -1;
        int64_t duration = -1;
    };
    FieldTime m_fieldTimes[5];
    // The frame each field of the history is shown in (its input's width, the frame's height),
    // the field's parity, for the fields made from their field alone, and whether its frame held
    // both fields.
    struct FieldShape {
        int32_t width = 0;
        int32_t height = 0;
        int32_t top0bot1 = 0;
        bool interleaved = false;
    };
    FieldShape m_fieldShapes[5];
    // The interleaved frame's time as read on its first field's call, for its second field.
    FieldTime m_frameTime;
    NEBCPlaneUV32 m_fieldsUV[4];
    NEBCPlaneY8 m_spatial;

    // A frame of history field `k` (2 to 4) from that field alone, with its time (see the class
    // comment).
    NEB_ERROR MakeFromFieldAlone(int k, NEBCSurface** out);
    // Whether two neighbouring fields of the history, each of a frame that held both, share a
    // parity: the field order changed between their frames.
    bool FieldOrderChangedInHistory() const;
    // A frame of `field` alone (and its chroma `fieldUV`), shaped and stamped as given.
    NEB_ERROR MakeFrameOfField(const NEBCPlaneY32& field, const NEBCPlaneUV32& fieldUV, const FieldShape& shape,
                               const FieldTime& time, NEBCSurface** out);
};

// One field (rows top0bot1, top0bot1 + 2, ...) of a frame plane as a plane of its own, h / 2
// rows high, made from a private copy of the frame, so that it outlives the frame. Where a row's
// picture ends at `rowBytes` inside its last texel, the copy's bytes from there on are cleared
// (0: the rows are used as they are).
NEB_ERROR MakeField(NEBCDevice* dev, NEBCPlane* frame, int32_t top0bot1, NEBCPlane** out, int32_t rowBytes = 0);

// A private copy of a single-field frame's plane: the input's memory goes back to its pool once
// the input is released, while the history keeps the field for four more calls. `rowBytes` as
// for MakeField.
NEB_ERROR CopyField(NEBCDevice* dev, NEBCPlane* field, NEBCPlane** out, int32_t rowBytes = 0);

// Fills an 8-bit luma plane with one value (kernel FillBufferInt32 over its rows as words).
template <class T>
NEB_ERROR FillPlane(const T& color, NEBCPlane* plane, NEBCKernelFactory* factory, NEBPerformanceCounter* counter);
// Fills every element of a buffer with one value (kernel "FillBuffer" + the type's name).
template <class T>
NEB_ERROR FillBuffer(const T& value, NEBCBuffer* buffer, NEBCKernelFactory* factory, NEBPerformanceCounter* counter);

}  // namespace compute
}  // namespace neb
