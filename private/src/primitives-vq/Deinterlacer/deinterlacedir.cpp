/*
 * Turns interlaced NV12 fields into full progressive frames with OpenCL kernels, one field per
 * call. Execute pushes the newest field into a history of five luma and four chroma fields and
 * outputs the middle luma field, so a frame appears two calls after its field went in. Pull-down
 * detection, the spatial step, the temporal step and the chroma step run in that order, because
 * later steps read maps that earlier ones leave. Motion, difference and pull-down data are kept
 * between calls. Where the history cannot serve, MakeFrameOfField builds a frame from one field
 * with temporary maps. NEB_REPEAT asks for another call, and Drain hands out the fields still
 * waiting at the end of the stream.
 */
#include "Deinterlacer/deinterlacedir.h"

#include <algorithm>
#include <type_traits>

#include "framework/picturebuffer.h"
#include "framework/pictureformat.h"
#include "platform/trace.h"
#include "vqfilterhelpers.h"
#include "vqprograms.h"

namespace neb {
namespace compute {

namespace {

const wchar_t kScope[] = L"DeinterlaceDir";
const wchar_t kGPUScope[] = L"DeinterlaceDirGPU";
// The constructor registers these three names with the performance counter, and the timing scopes
// later use the same strings: making the maps, updating the field history, and launching the
// kernels.
const wchar_t kInitMetric[] = L"DDInit";
const wchar_t kPrepareMetric[] = L"DDPrepare";
const wchar_t kKernelsMetric[] = L"DDKernels";

// Video black, for output that no field covers.
const uint8_t kBlackY = 16;
// U and V share this neutral value, so filling the interleaved chroma rows with one repeated byte
// gives grey without treating the two channels apart.
const uint8_t kBlackUV = 128;

// Frame-type bits of an interlaced input.
const int32_t kInterleaved = 0x1000000;
// For an interleaved frame this bit gives the order of its two fields. For a single-field input
// Execute reads the same bit as the parity of that field: set means bottom.
const int32_t kBottomFirst = 0x8000000;

// Global size of one dimension: `count` rounded up to a multiple of `local`.
size_t RoundUp(int32_t count, size_t local) {
    // A zero or negative count gives an empty range, and a zero local size leaves the count as it
    // is instead of dividing by zero. Example: 342 items with a local size of 64 become (342 + 63)
    // / 64 * 64 = 384, so kernels are launched over more items than there is data and need the
    // real extent as an argument.
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    return local ? (n + local - 1) / local * local : n;
}

// Maps a C++ type to the suffix of its fill kernel, so int32_t selects "FillBufferInt32". The
// primary template has no definition, so a type without a specialization fails to compile instead
// of asking the factory for a kernel by a wrong name.
template <class T>
struct FillTypeName;
template <>
struct FillTypeName<int8_t> {
    static const char* Get() { return "Int8"; }
};
// Signed and unsigned bytes share one kernel.
template <>
struct FillTypeName<uint8_t> {
    static const char* Get() { return "Int8"; }
};
template <>
struct FillTypeName<int32_t> {
    static const char* Get() { return "Int32"; }
};
template <>
struct FillTypeName<float> {
    static const char* Get() { return "Float"; }
};

// The fill value as a kernel argument: floats and 64-bit values as themselves, smaller integers
// widened to 32 bits.
template <typename T>
NEB_ERROR SetKernelArg(NEBCKernel* kernel, uint32_t index, T value) {
    // The branches are chosen at compile time, so a type that fits none of them stops the build at
    // the static_assert rather than being passed with the wrong argument size.
    if constexpr (std::is_same_v<T, float>) {
        return kernel->SetArgFloat(index, value);
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return kernel->SetArgInt64(index, value);
    } else {
        static_assert(std::is_integral_v<T> && sizeof(T) <= sizeof(int32_t), "a fill value the kernels take");
        return kernel->SetArgInt32(index, value);
    }
}

// A field as the luma kernels take it beside its buffer view: row pitch in 32-bit words, width
// in texels, height in rows (an int4 argument).
struct FieldShape {
    // Four 32-bit integers with no padding, matching an int4 of 16 bytes; the last member just
    // fills the vector. Inside the methods of DeinterlaceDir the name FieldShape means a different
    // type, one that carries parity and frame kind.
    int32_t pitch, width, height, unused;
};

// Binds a field as two kernel arguments whose indices need not be adjacent, since the luma kernels
// take the buffers first and the shapes after them. The pitch is converted from bytes to words:
// 2048 bytes become 512. The caller's binding has to stay alive until the kernel has been
// launched, because the kernel works on its buffer.
NEB_ERROR SetFieldArgs(NEBCKernel* kernel, uint32_t bufferIndex, uint32_t shapeIndex,
                       const NEBCPlaneBindedBuffer& field) {
    const FieldShape shape = {field.GetPlane()->GetHPitch() / 4, field.GetPlane()->GetWidth(),
                              field.GetPlane()->GetHeight(), 0};
    RETURN_IF_FAILED(kernel->SetArgBuffer(bufferIndex, field.GetBuffer()));
    return kernel->SetArgBlob(shapeIndex, sizeof(shape), &shape);
}

// A plane operation needs every plane it was given.
bool AllPlanes(std::initializer_list<NEBCPlane*> planes) {
    // One missing plane fails the whole list, so after this test the kernel operations dereference
    // their planes without testing them one by one.
    for (NEBCPlane* plane : planes) {
        if (!plane) return false;
    }
    return true;
}

// Clears the bytes of every row of a plane from `rowBytes` to the end of its texels. A picture
// that ends inside a texel leaves them as row padding, holding whatever the memory held; the
// kernels read fields in whole texels, so a field cleared there reads 0 right of its picture, as
// it does right of its last texel.
NEB_ERROR ClearRowPadding(NEBCDevice* dev, NEBCPlane* plane, int32_t rowBytes) {
    // Both sides of the comparison below are bytes. A picture 1366 pixels wide sits in 342 texels
    // of 4 bytes, which is 1368 bytes, so the last 2 bytes of a row are cleared. A width of 1368
    // leaves nothing to clear, and a row size of zero or less switches the clearing off.
    const int32_t texelBytes = plane->GetWidth() * plane->GetElementSize();
    if (rowBytes <= 0 || rowBytes >= texelBytes) return NEB_OK;
    cl_command_queue queue = nullptr;
    RETURN_IF_FAILED(dev->GetNativeQueue(&queue));
    NEBCPlaneBindedBuffer rows(plane, true);
    RETURN_IF_FAILED(rows.GetResult());
    // The zeros outlive every write, which therefore needs no wait.
    static const uint8_t kZeros[4096] = {};
    const size_t tail = static_cast<size_t>(texelBytes - rowBytes);
    // As many rows as the zero block can supply go into one write, because the host side is packed
    // with a row pitch of just the tail. A 2-byte tail allows 4096 / 2 = 2048 rows, so a field of
    // 540 rows takes a single write.
    const size_t rowsPerWrite = sizeof(kZeros) / tail;
    const size_t height = static_cast<size_t>(plane->GetHeight());
    for (size_t row = 0; row < height; row += rowsPerWrite) {
        // In OpenCL's rectangle calls the first coordinate counts bytes and the second counts
        // rows, so the write starts right behind the picture's last byte in the given row.
        const size_t origin[3] = {static_cast<size_t>(rowBytes), row, 0};
        const size_t from[3] = {0, 0, 0};
        const size_t region[3] = {tail, std::min(rowsPerWrite, height - row), 1};
        const cl_int status = clEnqueueWriteBufferRect(queue, static_cast<cl_mem>(rows.GetBuffer()->GetNative()),
                                                       CL_FALSE, origin, from, region,
                                                       static_cast<size_t>(plane->GetHPitch()), 0, tail, 0, kZeros,
                                                       0, nullptr, nullptr);
        NEB_CHECK_CONDITION(status == CL_SUCCESS, NEB_OPENCL_FAILED, kScope,
                            L"ClearRowPadding clEnqueueWriteBufferRect failed (err=%d)", static_cast<int>(status));
    }
    return NEB_OK;
}

// Every byte of an 8-bit plane's rows set to one value.
NEB_ERROR FillRows(NEBCPlane* plane, uint8_t value) {
    NEBCPlaneBindedBuffer rows(plane, true);
    RETURN_IF_FAILED(rows.GetResult());
    RETURN_IF_FAILED(rows.GetBuffer()->Fill(&value, 1, 0, 0));
    return NEB_OK;
}

// The pull-down type of the detector's warm-up: the temporal kernel then takes every pixel as
// moving (bar the darkest, which keep the field's own line) and fills the missing lines from the
// direction search within the field.
const int32_t kFieldAlonePullDown = 4;

// Maps of their own for a frame made from one field: direction map, a motion map and two
// difference maps at the output's row pitch, and a pull-down buffer, the ones read cleared.
struct FieldAloneMaps {
    NEBRefPtr<NEBCPlane> spatial, motion, pastDiff, futureDiff;
    NEBRefPtr<NEBCBuffer> pullDown;
};

// Builds the temporary maps with the same layout as the stream's maps, since the same kernels
// address them through the output's row pitch. On failure the maps made so far stay in `maps` and
// are released with it.
NEB_ERROR MakeFieldAloneMaps(NEBCDevice* device, NEBPerformanceCounter* counter, int32_t outputFramePitch,
                             int32_t fieldWidth4, int32_t fieldHeight, FieldAloneMaps* maps) {
    const NEBRefPtr<NEBCMemoryFactory> memory = device->GetMemoryFactory();
    const NEBRefPtr<NEBCKernelFactory> kernels = device->GetKernelFactory();
    NEB_CHECK_CONDITION(memory && kernels, NEB_NOT_INITIALIZED, kScope, L"MakeFieldAloneMaps no factory");
    const uint8_t zero = 0;
    RETURN_IF_FAILED(memory->CreatePlane(NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, 4 * fieldWidth4, 2 * fieldHeight,
                                         outputFramePitch, 0, 0, &maps->spatial));
    // The motion map has one row per field row and a row length of a quarter of the output pitch:
    // an output pitch of 2048 gives rows of 512 bytes.
    RETURN_IF_FAILED(memory->CreatePlane(NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, outputFramePitch / 4, fieldHeight,
                                         outputFramePitch / 4, 0, 0, &maps->motion));
    // As for the stream's own maps: a plane as wide as its padded rows keeps every byte of the
    // buffer the kernels address.
    if (maps->motion->GetHPitch() > maps->motion->GetWidth()) {
        const int32_t padded = maps->motion->GetHPitch();
        maps->motion = nullptr;
        RETURN_IF_FAILED(
            memory->CreatePlane(NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, padded, fieldHeight, padded, 0, 0, &maps->motion));
    }
    RETURN_IF_FAILED(memory->CreatePlane(NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, outputFramePitch, fieldHeight,
                                         outputFramePitch, 0, 0, &maps->pastDiff));
    RETURN_IF_FAILED(memory->CreatePlane(NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, outputFramePitch, fieldHeight,
                                         outputFramePitch, 0, 0, &maps->futureDiff));
    // The past difference map is an input that no earlier pass has written for a lone field, so it
    // is cleared to make the result independent of old memory contents.
    RETURN_IF_FAILED(FillPlane(zero, maps->pastDiff, kernels, counter));
    // No detection runs for a lone field, so the temporal kernel gets a zeroed buffer of the same
    // 32 bytes that the stream's detector would fill.
    RETURN_IF_FAILED(memory->CreateBuffer(32, 0, &maps->pullDown));
    const int32_t none = 0;
    RETURN_IF_FAILED(FillBuffer(none, maps->pullDown, kernels, counter));
    return NEB_OK;
}

}  // namespace

// ---- fills -------------------------------------------------------------------------------------

template <class T>
NEB_ERROR FillPlane(const T& color, NEBCPlane* plane, NEBCKernelFactory* pKernelFactory,
                    NEBPerformanceCounter* counter) {
    // The checks run from cheap to costly, and each failure returns its own code before anything
    // is bound or launched.
    if (!pKernelFactory) {
        nebTrace(0, L"FillPlane", L"Invalid param (pKernelFactory)");
        return NEB_INVALID_PARAM;
    }
    if (!plane ||
        !((plane->GetChannelType() == NEBC_UNSIGNED_INT8 || plane->GetChannelType() == 7) &&
          (plane->GetType() == NEBC_PLANE_Y || plane->GetType() == 2 || plane->GetType() == 3))) {
        nebTrace(0, L"FillPlane", L"Unsupported plane type or channel type");
        return NEB_NOT_IMPLEMENTED;
    }
    NEBRefPtr<NEBCKernel> pKernel;
    const NEB_ERROR exp_res = pKernelFactory->GetKernel("FillBufferInt32", ProgramIdFillBufferInt32, &pKernel);
    // NEB_REPEAT counts as success here. A success code without a kernel is turned into
    // NEB_NOT_INITIALIZED below, so the caller cannot take an untouched plane for a filled one.
    if ((exp_res != NEB_OK && exp_res != NEB_REPEAT) || !pKernel) {
        nebGatedAssert("exp_res==neb::NEB_OK || exp_res==neb::NEB_REPEAT", __FILE__, __LINE__);
        nebTrace(0, L"FillPlane", L"GetKernel failed (error: %d)", static_cast<int>(exp_res));
        return exp_res != NEB_OK && exp_res != NEB_REPEAT ? exp_res : NEB_NOT_INITIALIZED;
    }
    if (counter) pKernel->SetPerformanceCounter(counter);
    // The kernel steps from row to row in 32-bit words, so a pitch that is not a whole number of
    // words could not be expressed.
    if (plane->GetHPitch() % 4 != 0) {
        nebTrace(0, L"FillPlane", L"Pitch must be a multiple of four");
        return NEB_FAIL;
    }
    // The width is rounded up to whole words, so up to three bytes behind the last pixel are
    // overwritten too. A width of 1366 gives (1366 + 3) / 4 = 342 words, launched as 384 items.
    const int32_t width = (plane->GetWidth() + 3) / 4;
    const int32_t height = plane->GetHeight();
    const int32_t pitch = plane->GetHPitch() / 4;
    // The colour is narrowed to an unsigned byte before it is repeated, so a negative value cannot
    // spread sign bits over its neighbours. The value 16 (0x10) becomes 0x10101010, four equal
    // pixels per word.
    const uint32_t byte = static_cast<uint8_t>(color);
    const int32_t c = static_cast<int32_t>(byte | (byte << 8) | (byte << 16) | (byte << 24));
    NEBCPlaneBindedBuffer binding(plane, true);
    RETURN_IF_FAILED(binding.GetResult());
    NEBCBuffer* buffer = binding.GetBuffer();
    const size_t sizeLocal[3] = {64, 4, 1};
    const size_t sizeGlobal[3] = {RoundUp(width, 64), RoundUp(height, 4), 1};
    uint32_t i = 0;
    RETURN_IF_FAILED(pKernel->SetArgBuffer(i++, buffer));
    RETURN_IF_FAILED(pKernel->SetArgInt32(i++, width));
    RETURN_IF_FAILED(pKernel->SetArgInt32(i++, height));
    RETURN_IF_FAILED(pKernel->SetArgInt32(i++, pitch));
    RETURN_IF_FAILED(pKernel->SetArgInt32(i++, c));
    RETURN_IF_FAILED(pKernel->SetExecutionSettings(2, 0, sizeGlobal, sizeLocal));
    RETURN_IF_FAILED(pKernel->Execute());
    return NEB_OK;
}

// Fills a whole buffer with one value through the kernel for its element type. Bytes behind the
// last complete element are not counted, because the element count is rounded down.
template <class T>
NEB_ERROR FillBuffer(const T& value, NEBCBuffer* pOutBuffer, NEBCKernelFactory* pKernelFactory,
                     NEBPerformanceCounter* counter) {
    if (!pKernelFactory || !pOutBuffer) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"FillBuffer invalid param");
        return NEB_INVALID_PARAM;
    }
    char name[32];
    snprintf(name, sizeof(name), "FillBuffer%s", FillTypeName<T>::Get());
    NEBRefPtr<NEBCKernel> pKernel;
    const NEB_ERROR exp_res = pKernelFactory->GetKernel(name, ProgramIdFillBuffer, &pKernel);
    if ((exp_res != NEB_OK && exp_res != NEB_REPEAT) || !pKernel) {
        nebGatedAssert("exp_res==neb::NEB_OK || exp_res==neb::NEB_REPEAT", __FILE__, __LINE__);
        nebTrace(0, L"FillBuffer", L"GetKernel failed (error: %d)", static_cast<int>(exp_res));
        return exp_res != NEB_OK && exp_res != NEB_REPEAT ? exp_res : NEB_NOT_INITIALIZED;
    }
    if (counter) pKernel->SetPerformanceCounter(counter);
    const uint32_t bytes = pOutBuffer->GetSize();
    const size_t sizeLocal[3] = {256, 1, 1};
    // The range is sized by bytes while the count argument is in elements, so there is at least
    // one work item per element whatever the type. For the 32-byte pull-down buffer that is a
    // launch of 256 items for 8 integers.
    const size_t sizeGlobal[3] = {RoundUp(static_cast<int32_t>(bytes), 256), 1, 1};
    uint32_t i = 0;
    RETURN_IF_FAILED(pKernel->SetArgBuffer(i++, pOutBuffer));
    RETURN_IF_FAILED(pKernel->SetArgInt32(i++, static_cast<int32_t>(bytes / sizeof(T))));
    RETURN_IF_FAILED(pKernel->SetArgInt32(i++, 1));
    RETURN_IF_FAILED(pKernel->SetArgInt32(i++, 1));
    RETURN_IF_FAILED(SetKernelArg(pKernel, i++, value));
    RETURN_IF_FAILED(pKernel->SetExecutionSettings(2, 0, sizeGlobal, sizeLocal));
    return pKernel->Execute();
}

// The template bodies live in this source, so other sources can link only against the types
// instantiated here: bytes for planes and 32-bit integers for buffers. A caller that needs another
// type has to add its line.
template NEB_ERROR FillPlane<uint8_t>(const uint8_t&, NEBCPlane*, NEBCKernelFactory*, NEBPerformanceCounter*);
template NEB_ERROR FillBuffer<int32_t>(const int32_t&, NEBCBuffer*, NEBCKernelFactory*, NEBPerformanceCounter*);

// ---- fields ------------------------------------------------------------------------------------

NEB_ERROR MakeField(NEBCDevice* dev, NEBCPlane* frame, int32_t top0bot1, NEBCPlane** out, int32_t rowBytes) {
    // Extracts one field from an interleaved plane without a kernel. The frame is copied so that
    // the field's first row lands on row 0, and the copy is then described as a plane of half the
    // height and twice the pitch, which steps over the rows of the other field. The input frame
    // itself is not changed.
    NEB_CHECK_CONDITION(dev && frame && out && (top0bot1 == 0 || top0bot1 == 1), NEB_INVALID_PARAM, kScope,
                        L"MakeField invalid param");
    const int32_t h = frame->GetHeight();
    const int32_t s = frame->GetHPitch();
    const int32_t w = frame->GetWidth();
    NEBRefPtr<NEBCPlane> tmp;
    RETURN_IF_FAILED(dev->GetMemoryFactory()->CreatePlane( frame->GetType(), frame->GetChannelType(), w, h, s, h, 0, &tmp));
    // Starting at row `top0bot1` means one row fewer can be copied for the bottom field. With 1080
    // rows, frame rows 1 to 1079 land on rows 0 to 1078, so the bottom field again sits on the
    // even rows.
    RETURN_IF_FAILED(frame->CopyTo(tmp, 0, top0bot1, 0, h-top0bot1));
    // Done while the copy still has one row per frame row, and before it is seen as a field. The
    // input's own padding is left alone.
    RETURN_IF_FAILED(ClearRowPadding(dev, tmp, rowBytes));
    // The copy's own row pitch: the front pads rows as it likes.
    const int32_t copyPitch = tmp->GetHPitch();
    NEBRefPtr<NEBCPlane> field;
    // The height is halved rounding down, so the last row of an odd plane is in neither field: a
    // chroma plane of 545 rows gives fields of 272 rows each.
    RETURN_IF_FAILED(tmp->ToPlane(frame->GetType(), frame->GetChannelType(),w, h/2, copyPitch*2, 0, &field));
    *out = field.Detach();
    return NEB_OK;
}

// The counterpart of MakeField for input that already is a single field: rows are taken over one
// to one. A copy is needed because the history keeps the field over several calls and clears its
// row padding, which must not alter the caller's surface.
NEB_ERROR CopyField(NEBCDevice* dev, NEBCPlane* field, NEBCPlane** out, int32_t rowBytes) {
    NEB_CHECK_CONDITION(dev && field && out, NEB_INVALID_PARAM, kScope, L"CopyField invalid param");
    NEBRefPtr<NEBCPlane> copy;
    RETURN_IF_FAILED(dev->GetMemoryFactory()->CreatePlane(field->GetType(), field->GetChannelType(), field->GetWidth(), field->GetHeight(), field->GetHPitch(), field->GetHeight(), 0, &copy));
    RETURN_IF_FAILED(field->CopyTo(copy, 0, 0, 0, 0));
    RETURN_IF_FAILED(ClearRowPadding(dev, copy, rowBytes));
    *out = copy.Detach();
    return NEB_OK;
}

// ---- the OpenCL holder -------------------------------------------------------------------------

DeinterlaceDirGPU::DeinterlaceDirGPU(NEBCDevice* device, NEBPerformanceCounter* counter)
    : DeinterlaceDirKernels(device, counter) {
    // Without a device or a factory the holder is still built, just with no kernels, and its
    // operations then return NEB_NOT_INITIALIZED.
    if (!device) return;
    NEBRefPtr<NEBCKernelFactory> factory = device->GetKernelFactory();
    if (!factory) return;
    factory->GetKernel("directionalDeinterlacePDDetector", ProgramIdDeinterlacePDDetector, &m_pPullDownKernel);
    // The spatial and temporal kernels are each fetched twice under the same name from two
    // programs. The operations pick one of the pair by comparing the field's width with
    // kWideTexels.
    factory->GetKernel("directionalDeinterlaceY", ProgramIdDirectionalDeinterlaceY1, &m_pSpatialKernel);
    factory->GetKernel("directionalDeinterlaceY", ProgramIdDirectionalDeinterlaceY2, &m_pSpatialKernelWide);
    factory->GetKernel("temporalDeinterlaceY", ProgramIdTemporalDeinterlaceY1, &m_pTemporalKernel);
    factory->GetKernel("temporalDeinterlaceY", ProgramIdTemporalDeinterlaceY2, &m_pTemporalKernelWide);
    factory->GetKernel("directionalDeinterlaceUV", ProgramIdDirectionalDeinterlaceUV, &m_pChromaKernel);
    // A kernel that could not be fetched stays empty; the operation that needs it says so.
    NEBCKernel* kernels[] = {m_pPullDownKernel,  m_pSpatialKernel,      m_pSpatialKernelWide,
                             m_pTemporalKernel, m_pTemporalKernelWide, m_pChromaKernel};
    for (NEBCKernel* kernel : kernels) {
        if (kernel) kernel->SetPerformanceCounter(GetPerformanceCounter());
    }
}

// Compares the field to be shown with the field two later, which has the same parity in a
// regularly alternating stream, and leaves the result in `pullDownData` for the temporal step. It
// therefore has to run before ExecuteTemporal.
NEB_ERROR DeinterlaceDirGPU::ExecutePullDownDetect(NEBCTypedBuffer<int32_t> pullDownData, NEBCPlaneY32 currField,
                                                   NEBCPlaneY32 nextField2, int32_t top0bot1) {
    NEB_CHECK_CONDITION(pullDownData && AllPlanes({currField, nextField2}), NEB_INVALID_PARAM, kGPUScope,
                        L"ExecutePullDownDetect invalid param");
    NEBCKernel* kernel = m_pPullDownKernel;
    NEB_CHECK_CONDITION(kernel, NEB_NOT_INITIALIZED, kGPUScope, L"ExecutePullDownDetect no kernel");
    const int32_t W = currField->GetWidth();
    const int32_t H = currField->GetHeight();
    size_t sizeLocal[3] = {16, 16, 1};
    // The default above is handed to the kernel, which may replace it with the size it was built
    // for; the global size must be a multiple of that same size, so it is computed afterwards.
    kernel->GetCompileWorkgroupSize(sizeLocal);
    const size_t ly = sizeLocal[1] ? sizeLocal[1] : 1;
    // One work item covers two field rows, so the row count is halved and rounded up to whole
    // groups in a single step. With 540 rows and a local height of 16 this is (540 + 31) / 32 * 16
    // = 272, enough for the 270 row pairs.
    const size_t sizeGlobal[3] = {RoundUp(W, sizeLocal[0]), (static_cast<size_t>(H) + 2 * ly - 1) / (2 * ly) * ly, 1};
    RETURN_IF_FAILED(kernel->SetArgBuffer(0, pullDownData));
    RETURN_IF_FAILED(kernel->SetArgPlane (1, currField));
    RETURN_IF_FAILED(kernel->SetArgPlane (2, nextField2));
    RETURN_IF_FAILED(kernel->SetArgInt32 (3, top0bot1));
    RETURN_IF_FAILED(kernel->SetExecutionSettings(2, 0, sizeGlobal, sizeLocal));
    RETURN_IF_FAILED(kernel->Execute());
    return NEB_OK;
}

// Writes a first version of the luma frame together with the direction map, from the current field
// alone. ExecuteTemporal later takes both planes, so it must follow this call with the same
// `planeOut` and map.
NEB_ERROR DeinterlaceDirGPU::ExecuteSpatial(NEBCPlaneY8 planeOut, NEBCPlaneY8 spatialOut, NEBCPlaneY32 currField,
                                            int32_t top0bot1) {
    NEB_CHECK_CONDITION(AllPlanes({planeOut, spatialOut, currField}), NEB_INVALID_PARAM, kGPUScope,
                        L"ExecuteSpatial invalid param");
    const int32_t W = currField->GetWidth();
    const int32_t H = currField->GetHeight();
    // The width is counted in 32-bit texels, four pixels each: a 1920-pixel row is 480 texels. The
    // wide variant starts at kWideTexels itself.
    NEBCKernel* kernel = W >= kWideTexels ? m_pSpatialKernelWide : m_pSpatialKernel;
    NEB_CHECK_CONDITION(kernel, NEB_NOT_INITIALIZED, kGPUScope, L"ExecuteSpatial no kernel");
    // The kernel receives a single pitch argument for both output planes, so the direction map has
    // to be created with the row pitch of the output surface.
    ASSERT_(planeOut->GetHPitch() == spatialOut->GetHPitch());
    size_t sizeLocal[3] = {8, 8, 1};
    kernel->GetCompileWorkgroupSize(sizeLocal);
    const size_t sizeGlobal[3] = {RoundUp(W, sizeLocal[0]), RoundUp(H, sizeLocal[1]), 1};
    const int32_t outPitch = planeOut->GetHPitch();
    NEBCPlaneBindedBuffer planeOutBinded(planeOut, true);
    NEBCPlaneBindedBuffer spatialBinded(spatialOut, true);
    // The field is only read: its view is never written back.
    NEBCPlaneBindedBuffer currFieldBinded(currField, false);
    RETURN_IF_FAILED(planeOutBinded.GetResult());
    RETURN_IF_FAILED(spatialBinded.GetResult());
    RETURN_IF_FAILED(currFieldBinded.GetResult());
    NEBCBuffer* planeOutBindedBuffer = planeOutBinded.GetBuffer();
    NEBCBuffer* spatialDataOutBindedBuffer = spatialBinded.GetBuffer();
    RETURN_IF_FAILED(kernel->SetArgBuffer(0, planeOutBindedBuffer));
    RETURN_IF_FAILED(kernel->SetArgBuffer(1, spatialDataOutBindedBuffer));
    RETURN_IF_FAILED(SetFieldArgs(kernel, 2, 5, currFieldBinded));
    RETURN_IF_FAILED(kernel->SetArgInt32 (3, outPitch / 4));
    RETURN_IF_FAILED(kernel->SetArgInt32 (4, top0bot1));
    RETURN_IF_FAILED(kernel->SetExecutionSettings(2, 0, sizeGlobal, sizeLocal));
    RETURN_IF_FAILED(kernel->Execute());
    return NEB_OK;
}

// Combines the spatial result with the neighbouring fields into the final luma plane. `top0bot1`
// is more than a parity here: bit 0 is the parity and the bits above it hold the pull-down type,
// so a bottom field with type 4 arrives as 1 | (4 << 1) = 9.
NEB_ERROR DeinterlaceDirGPU::ExecuteTemporal(NEBCPlaneY8 planeOut, NEBCPlaneY8 spatialIn, NEBCPlaneY8 motionMap,
                                             NEBCPlaneY8 pastDiff, NEBCPlaneY8 futrDiff,
                                             NEBCTypedBuffer<int32_t> pullDownData, NEBCPlaneY32 currField,
                                             NEBCPlaneY32 prevField1, NEBCPlaneY32 prevField2,
                                             NEBCPlaneY32 nextField1, NEBCPlaneY32 nextField2, int32_t top0bot1) {
    NEB_CHECK_CONDITION(pullDownData && AllPlanes({planeOut, spatialIn, motionMap, pastDiff, futrDiff, currField,
                                                   prevField1, prevField2, nextField1, nextField2}),
                        NEB_INVALID_PARAM, kGPUScope, L"ExecuteTemporal invalid param");
    const int32_t W = currField->GetWidth();
    const int32_t H = currField->GetHeight();
    NEBCKernel* kernel = W >= kWideTexels ? m_pTemporalKernelWide : m_pTemporalKernel;
    NEB_CHECK_CONDITION(kernel, NEB_NOT_INITIALIZED, kGPUScope, L"ExecuteTemporal no kernel");
    size_t sizeLocal[3] = {8, 8, 1};
    kernel->GetCompileWorkgroupSize(sizeLocal);
    const size_t sizeGlobal[3] = {RoundUp(W, sizeLocal[0]), RoundUp(H, sizeLocal[1]), 1};
    NEBCPlaneBindedBuffer planeOutBinded(planeOut, true);
    NEBCPlaneBindedBuffer spatialInBinded(spatialIn, true);
    NEBCPlaneBindedBuffer motionMapBinded(motionMap, true);
    NEBCPlaneBindedBuffer pastDiffBinded(pastDiff, true);
    NEBCPlaneBindedBuffer futrDiffBinded(futrDiff, true);
    // The fields are only read: their views are never written back.
    NEBCPlaneBindedBuffer currFieldBinded(currField, false);
    NEBCPlaneBindedBuffer prevField1Binded(prevField1, false);
    NEBCPlaneBindedBuffer prevField2Binded(prevField2, false);
    NEBCPlaneBindedBuffer nextField1Binded(nextField1, false);
    NEBCPlaneBindedBuffer nextField2Binded(nextField2, false);
    // Each binding is checked before the first argument is set, so a plane that could not be bound
    // ends the call without a launch.
    for (NEBCPlaneBindedBuffer* binding :
         {&planeOutBinded, &spatialInBinded, &motionMapBinded, &pastDiffBinded, &futrDiffBinded, &currFieldBinded,
          &prevField1Binded, &prevField2Binded, &nextField1Binded, &nextField2Binded}) {
        RETURN_IF_FAILED(binding->GetResult());
    }
    NEBCBuffer* planeOutBindedBuffer = planeOutBinded.GetBuffer();
    NEBCBuffer* spatialInBindedBuffer = spatialInBinded.GetBuffer();
    NEBCBuffer* motionMapBindedBuffer = motionMapBinded.GetBuffer();
    NEBCBuffer* pastDiffBindedBuffer = pastDiffBinded.GetBuffer();
    NEBCBuffer* futrDiffBindedBuffer = futrDiffBinded.GetBuffer();
    RETURN_IF_FAILED(kernel->SetArgBuffer(0, planeOutBindedBuffer));
    RETURN_IF_FAILED(kernel->SetArgBuffer(1, spatialInBindedBuffer));
    RETURN_IF_FAILED(kernel->SetArgBuffer(2, motionMapBindedBuffer));
    RETURN_IF_FAILED(kernel->SetArgBuffer(3, pastDiffBindedBuffer));
    RETURN_IF_FAILED(kernel->SetArgBuffer(4, futrDiffBindedBuffer));
    RETURN_IF_FAILED(kernel->SetArgBuffer(5, pullDownData));
    // A field's buffer and its shape lie far apart in the argument list: buffers at 6 to 10,
    // shapes at 13 to 16. The field at index 8 has no shape, which is why the shape indices do not
    // run in step with the buffer indices.
    RETURN_IF_FAILED(SetFieldArgs(kernel, 6, 13, currFieldBinded));
    RETURN_IF_FAILED(SetFieldArgs(kernel, 7, 14, prevField1Binded));
    // The kernel takes the field before the previous one but reads no texel of it.
    RETURN_IF_FAILED(kernel->SetArgBuffer(8, prevField2Binded.GetBuffer()));
    RETURN_IF_FAILED(SetFieldArgs(kernel, 9, 15, nextField1Binded));
    RETURN_IF_FAILED(SetFieldArgs(kernel, 10, 16, nextField2Binded));
    RETURN_IF_FAILED(kernel->SetArgInt32 (11, planeOut->GetHPitch()/4));
    RETURN_IF_FAILED(kernel->SetArgInt32 (12, top0bot1));
    RETURN_IF_FAILED(kernel->SetExecutionSettings(2, 0, sizeGlobal, sizeLocal));
    RETURN_IF_FAILED(kernel->Execute());
    return NEB_OK;
}

// Fills the chroma plane, choosing between the three neighbouring fields with the motion map of
// the luma step, so ExecuteTemporal must have run for the same field first. There is no separate
// spatial pass for chroma.
NEB_ERROR DeinterlaceDirGPU::ExecuteTemporalChroma(NEBCPlaneUV8 planeOut, NEBCPlaneY8 motionMapIn,
                                                   NEBCPlaneUV32 currField, NEBCPlaneUV32 prevField,
                                                   NEBCPlaneUV32 nextField, int32_t top0bot1) {
    NEB_CHECK_CONDITION(AllPlanes({planeOut, motionMapIn, currField, prevField, nextField}), NEB_INVALID_PARAM,
                        kGPUScope, L"ExecuteTemporalChroma invalid param");
    NEBCKernel* kernel = m_pChromaKernel;
    NEB_CHECK_CONDITION(kernel, NEB_NOT_INITIALIZED, kGPUScope, L"ExecuteTemporalChroma no kernel");
    // Chroma fields seen as single-channel 32-bit texels, two U,V pairs each.
    NEBCPlaneView<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> currFieldBinded(currField);
    NEBCPlaneView<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> prevFieldBinded(prevField);
    NEBCPlaneView<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> nextFieldBinded(nextField);
    RETURN_IF_FAILED(currFieldBinded.GetResult());
    RETURN_IF_FAILED(prevFieldBinded.GetResult());
    RETURN_IF_FAILED(nextFieldBinded.GetResult());
    const int32_t W = currFieldBinded->GetWidth();
    const int32_t H = currFieldBinded->GetHeight();
    // The output rows written: the field's two rows per field row and, where the output's chroma
    // height is odd, its last row below them; never a row that the output or the motion map
    // lacks.
    const int32_t outputRows = planeOut->GetHeight();
    // For a field of 272 rows and an output of 545, 545 <= 2 * 272 + 1 holds and all 545 rows are
    // written. If the output is much taller than the field, as after a size increase, the count
    // stops at twice the field's rows.
    const int32_t rows = std::min(outputRows <= 2 * H + 1 ? outputRows : 2 * H, motionMapIn->GetHeight());
    size_t sizeLocal[3] = {8, 8, 1};
    kernel->GetCompileWorkgroupSize(sizeLocal);
    // One work item handles a pair of output rows, and rounding up keeps the single last row of an
    // odd count: 545 rows give 273 pairs, launched as 280 with a local height of 8.
    const size_t sizeGlobal[3] = {RoundUp(W, sizeLocal[0]), RoundUp((rows + 1) / 2, sizeLocal[1]), 1};
    const int32_t pitch = planeOut->GetHPitch();
    NEBCPlaneBindedBuffer planeOutBinded(planeOut, true);
    NEBCPlaneBindedBuffer motionMapInBinded(motionMapIn, true);
    RETURN_IF_FAILED(planeOutBinded.GetResult());
    RETURN_IF_FAILED(motionMapInBinded.GetResult());
    NEBCBuffer* planeOutBindedBuffer = planeOutBinded.GetBuffer();
    NEBCBuffer* motionMapInBindedBuffer = motionMapInBinded.GetBuffer();
    RETURN_IF_FAILED(kernel->SetArgBuffer(0, planeOutBindedBuffer));
    RETURN_IF_FAILED(kernel->SetArgBuffer(1, motionMapInBindedBuffer));
    RETURN_IF_FAILED(kernel->SetArgPlane (2, currFieldBinded));
    RETURN_IF_FAILED(kernel->SetArgPlane (3, prevFieldBinded));
    RETURN_IF_FAILED(kernel->SetArgPlane (4, nextFieldBinded));
    RETURN_IF_FAILED(kernel->SetArgInt32 (5, pitch / 4));
    RETURN_IF_FAILED(kernel->SetArgInt32 (6, pitch / 4));
    RETURN_IF_FAILED(kernel->SetArgInt32 (7, top0bot1));
    // The exact row count goes along because the launch is rounded up past it.
    RETURN_IF_FAILED(kernel->SetArgInt32 (8, rows));
    RETURN_IF_FAILED(kernel->SetExecutionSettings(2, 0, sizeGlobal, sizeLocal));
    RETURN_IF_FAILED(kernel->Execute());
    return NEB_OK;
}

// ---- the algorithm -----------------------------------------------------------------------------

DeinterlaceDir::DeinterlaceDir(const NEBRefPtr<NEBCDevice>& device, const NEBRefPtr<NEBPerformanceCounter>& counter)
    : DeinterlaceBase(device, counter) {
    if (counter) {
        counter->AddMetric(kInitMetric);
        counter->AddMetric(kPrepareMetric);
        counter->AddMetric(kKernelsMetric);
    }
    // Only slot 0 gets a holder here. The slots are raw pointers to reference-counted objects, so
    // the reference taken on the next line is given back in the destructor or when SetKernels
    // replaces the holder.
    m_pKernels[0] = new DeinterlaceDirGPU(device, counter);
    m_pKernels[0]->Acquire();
}

DeinterlaceDir::~DeinterlaceDir() {
    for (DeinterlaceDirKernels*& holder : m_pKernels) {
        // The loop variable is a reference to the slot, so clearing it empties the array entry
        // itself and no released pointer stays behind.
        if (holder) holder->Release();
        holder = nullptr;
    }
}

void DeinterlaceDir::SetKernels(int32_t type, DeinterlaceDirKernels* kernels) {
    if (type < 0 || type >= kKernelTypes) return;
    // The new holder is acquired before the old one is released. If both are the same object,
    // releasing first could destroy it while it is being stored. A null `kernels` empties the
    // slot, and a type out of range changes nothing.
    if (kernels) kernels->Acquire();
    if (m_pKernels[type]) m_pKernels[type]->Release();
    m_pKernels[type] = kernels;
}

// Lets go of the field history, the times and the maps. With the history empty the next fields go
// through the start-up path again, and with `m_spatial` empty CheckInitInternalBuffers makes and
// clears a new set of maps.
NEB_ERROR DeinterlaceDir::Reset() {
    // Execute flips this flag before using it, so false means that the next interleaved call takes
    // the first field of a frame.
    m_secondField = false;
    m_pullDown = NEBCTypedBuffer<int32_t>();
    m_spatial = NEBCPlaneY8();
    for (auto& row : m_diffMap)
        for (NEBCPlaneY8& map : row) map = NEBCPlaneY8();
    for (NEBCPlaneY8& map : m_motionMap) map = NEBCPlaneY8();
    for (NEBCPlaneY32& field : m_fields) field = NEBCPlaneY32();
    for (NEBCPlaneUV32& field : m_fieldsUV) field = NEBCPlaneUV32();
    for (FieldTime& time : m_fieldTimes) time = FieldTime();
    for (FieldShape& shape : m_fieldShapes) shape = FieldShape();
    m_frameTime = FieldTime();
    return NEB_OK;
}

NEB_ERROR DeinterlaceDir::CheckInitInternalBuffers(uint32_t outputFramePitch, uint32_t fieldWidth4,
                                                   uint32_t fieldHeight) {
    NEBPerformanceScope scope(GetPerformanceCounter(), kInitMetric);
    // The direction map stands for the whole set, because the maps are always replaced together.
    // For a field of 342 texels by 540 rows it is 1368 wide and 1080 high, and a match keeps the
    // motion history of earlier calls.
    if (m_spatial && static_cast<uint32_t>(m_spatial->GetWidth()) == 4 * fieldWidth4 &&
        static_cast<uint32_t>(m_spatial->GetHeight()) == 2 * fieldHeight) {
        return NEB_OK;
    }
    // The new set is made aside and replaces the old one only once all of it exists.
    NEBRefPtr<NEBCPlane> spatial;
    NEBRefPtr<NEBCPlane> motionMaps[2];
    NEBRefPtr<NEBCPlane> diffMaps[2][2];
    RETURN_IF_FAILED(GetDevice()->GetMemoryFactory()->CreatePlane( NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, 4 * fieldWidth4, 2 * fieldHeight, outputFramePitch, 0, 0, &spatial));
    // The index `i` has two meanings in this loop: for the motion maps it is the field parity, for
    // the difference maps it is the slot that alternates between past and future, with `p` as the
    // parity.
    for (int i = 0; i < 2; ++i) {
        NEBRefPtr<NEBCPlane> motionMapTmp;
        RETURN_IF_FAILED(GetDevice()->GetMemoryFactory()->CreatePlane( NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, outputFramePitch / 4, fieldHeight, outputFramePitch / 4, 0, 0, &motionMapTmp));
        // The kernels address motion-map rows `outputFramePitch / 4` bytes apart over the whole
        // bound buffer. Where the image pads its rows further, a plane as wide as its padded row
        // keeps every byte of that buffer when the binding copies through the image.
        if (motionMapTmp->GetHPitch() > motionMapTmp->GetWidth()) {
            const int32_t padded = motionMapTmp->GetHPitch();
            motionMapTmp = nullptr;
            RETURN_IF_FAILED(GetDevice()->GetMemoryFactory()->CreatePlane( NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, padded, fieldHeight, padded, 0, 0, &motionMapTmp));
        }
        const uint8_t color = 0;
        RETURN_IF_FAILED(FillPlane(color, motionMapTmp, GetDevice()->GetKernelFactory(), GetPerformanceCounter()));
        motionMaps[i] = motionMapTmp;
        for (int p = 0; p < 2; ++p) {
            NEBRefPtr<NEBCPlane> diffMapTmp;
            RETURN_IF_FAILED(GetDevice()->GetMemoryFactory()->CreatePlane( NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, outputFramePitch, fieldHeight, outputFramePitch, 0, 0, &diffMapTmp));
            // Read as the past before the first pass of its parity writes it: zero, so that the
            // first outputs do not depend on what the memory held.
            RETURN_IF_FAILED(FillPlane(color, diffMapTmp, GetDevice()->GetKernelFactory(), GetPerformanceCounter()));
            diffMaps[i][p] = diffMapTmp;
        }
    }
    // The pull-down buffer has a fixed size that does not depend on the picture, so an existing
    // one is kept with its contents when the size changes.
    NEBCTypedBuffer<int32_t> pullDown = m_pullDown;
    if (!pullDown) {
        NEBRefPtr<NEBCBuffer> buffer;
        RETURN_IF_FAILED(GetDevice()->GetMemoryFactory()->CreateBuffer(32, 0, &buffer));
        const int32_t zero = 0;
        RETURN_IF_FAILED(FillBuffer(zero, buffer, GetDevice()->GetKernelFactory(), GetPerformanceCounter()));
        pullDown = NEBCTypedBuffer<int32_t>(buffer);
    }
    // From here on nothing can fail, so the members change together. An error above leaves the old
    // set complete and usable.
    m_spatial = NEBCPlaneY8(spatial);
    for (int i = 0; i < 2; ++i) {
        m_motionMap[i] = NEBCPlaneY8(motionMaps[i]);
        for (int p = 0; p < 2; ++p) m_diffMap[i][p] = NEBCPlaneY8(diffMaps[i][p]);
    }
    m_pullDown = pullDown;
    return NEB_OK;
}

// Takes one field per call. For an interleaved frame the first call returns NEB_REPEAT, and the
// caller passes the same frame again for its other field. Success does not imply a frame: during
// the first two calls, and when a field is skipped, `*ppSurfaceOut` is left as it was, so the
// caller has to check it apart from the return code.
NEB_ERROR DeinterlaceDir::Execute(NEBCSurface* in, NEBCSurface** ppSurfaceOut) {
    if (!in || !ppSurfaceOut) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"Execute invalid param");
        return NEB_INVALID_PARAM;
    }
    // Only NV12 has the two planes the kernels work on.
    NEB_CHECK_CONDITION(in->GetFormat() == NEBC_SURFACE_NV12 && in->GetPlane(NEBC_PLANE_Y) &&
                            in->GetPlane(NEBC_PLANE_UV),
                        NEB_FORMAT_NOT_SUPPORTED, kScope, L"Execute input is not NV12 (format %d)",
                        static_cast<int>(in->GetFormat()));
    const int32_t frameType = in->GetFrameType();
    const bool interleaved = (frameType & kInterleaved) != 0;
    int32_t top0bot1;
    if (interleaved) {
        // The flag is flipped before use, so it is true during the first call of a frame and means
        // that a second field is still to come. A top-first frame thus gives parity 0 and then 1,
        // a bottom-first frame 1 and then 0.
        m_secondField = !m_secondField;
        top0bot1 = (frameType & kBottomFirst) ? (m_secondField ? 1 : 0) : (m_secondField ? 0 : 1);
    } else {
        top0bot1 = (frameType & kBottomFirst) ? 1 : 0;
    }
    // The luma plane's own width in pixels: the output keeps it.
    NEBCPlane* lumaIn = in->GetPlane(NEBC_PLANE_Y);
    NEBCPlane* chromaIn = in->GetPlane(NEBC_PLANE_UV);
    NEBCPlaneView<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> inY(lumaIn);
    NEBCPlaneView<NEBC_PLANE_UV, NEBC_UNSIGNED_INT32> inUV(chromaIn);
    RETURN_IF_FAILED(inY.GetResult());
    RETURN_IF_FAILED(inUV.GetResult());
    // The picture may end inside the planes' last texel; the fields clear the rest of it.
    const int32_t pictureWidth = vq::PictureWidth(in, lumaIn);
    // A U,V pair serves two pixels, so an odd width still needs its last pair whole: 1365 pixels
    // give 2 * 683 = 1366 bytes, the same as 1366 pixels.
    const int32_t chromaBytes = 2 * ((pictureWidth + 1) / 2);
    {
        NEBPerformanceScope scope(GetPerformanceCounter(), kPrepareMetric);
        // Fields, times and shapes move down together so that one index describes the same field
        // in the three arrays. Slot 4 is the newest field and slot 2 the one shown, with two
        // fields on either side of it.
        for (int k = 0; k < 4; ++k) m_fields[k] = m_fields[k + 1];
        for (int k = 0; k < 4; ++k) m_fieldTimes[k] = m_fieldTimes[k + 1];
        for (int k = 0; k < 4; ++k) m_fieldShapes[k] = m_fieldShapes[k + 1];
        m_fieldShapes[4].width = pictureWidth;
        // Stored as the height of the finished frame, which for a single-field input is twice its
        // own height.
        m_fieldShapes[4].height = interleaved ? inY->GetHeight() : 2 * inY->GetHeight();
        m_fieldShapes[4].top0bot1 = top0bot1;
        m_fieldShapes[4].interleaved = interleaved;
        if (interleaved) {
            // The first call of a frame reads its time; the frame's fields share it in halves.
            if (m_secondField) m_frameTime = {in->GetPts(), in->GetDuration()};
            m_fieldTimes[4].duration = FieldDuration(m_frameTime.duration);
            m_fieldTimes[4].pts =
                m_secondField ? m_frameTime.pts : SecondFieldPts(m_frameTime.pts, m_frameTime.duration);
        } else {
            m_fieldTimes[4] = {in->GetPts(), in->GetDuration()};
        }
        if (interleaved) {
            NEBRefPtr<NEBCPlane> field;
            // After the shift slots 3 and 4 hold the same field. Emptying slot 4 first means that
            // a failed copy leaves a gap in the history instead of a field that counts twice.
            m_fields[4] = NEBCPlaneY32();
            RETURN_IF_FAILED(MakeField(GetDevice(), inY, top0bot1, &field, pictureWidth));
            m_fields[4] = NEBCPlaneY32(field);
        } else {
            NEBRefPtr<NEBCPlane> field;
            m_fields[4] = NEBCPlaneY32();
            RETURN_IF_FAILED(CopyField(GetDevice(), inY, &field, pictureWidth));
            m_fields[4] = NEBCPlaneY32(field);
        }
        // Chroma needs just one neighbour on each side, so its history is one shorter and its
        // indices are shifted by one: the chroma of luma field k is at k - 1, and the field shown
        // has its chroma in slot 1.
        for (int k = 0; k < 3; ++k) m_fieldsUV[k] = m_fieldsUV[k + 1];
        if (interleaved) {
            NEBRefPtr<NEBCPlane> field;
            m_fieldsUV[3] = NEBCPlaneUV32();
            RETURN_IF_FAILED(MakeField(GetDevice(), inUV, top0bot1, &field, chromaBytes));
            m_fieldsUV[3] = NEBCPlaneUV32(field);
        } else {
            NEBRefPtr<NEBCPlane> field;
            m_fieldsUV[3] = NEBCPlaneUV32();
            RETURN_IF_FAILED(CopyField(GetDevice(), inUV, &field, chromaBytes));
            m_fieldsUV[3] = NEBCPlaneUV32(field);
        }
    }
    // Slot 0 fills on the fifth call, and until then the temporal kernels lack a past. The first
    // two calls have nothing in slot 2 either and give no frame.
    if (!m_fields[0]) {
        // The stream's first two fields, on the third and fourth calls.
        if (m_fields[2]) RETURN_IF_FAILED(MakeFromFieldAlone(2, ppSurfaceOut));
        return m_secondField ? NEB_REPEAT : NEB_OK;
    }

    const int32_t width4 = inY->GetWidth();
    int32_t frameHeight, fieldHeight;
    if (interleaved) {
        frameHeight = inY->GetHeight();
        fieldHeight = frameHeight / 2;
    } else {
        fieldHeight = inY->GetHeight();
        frameHeight = 2 * fieldHeight;
    }
    // The new surface is handed out only once all four kernels ran on it.
    NEBRefPtr<NEBCSurface> made;
    NEBCSurface** ppMade = &made;
    // After a change to a smaller size the field to output may still be one of the larger
    // ones, and the kernels would write past the new frame and maps: such a field gives no
    // output (two fields at most, until the history holds fields of the new size).
    if (!m_fields[2] || m_fields[2]->GetWidth() > width4 || m_fields[2]->GetHeight() > fieldHeight ||
        !m_fieldsUV[1] || 2 * m_fieldsUV[1]->GetHeight() > fieldHeight) {
        // The chroma field is measured in output rows, two per field row: 270 rows count as 540
        // and fit a luma field height of 540. Skipping is a normal result and not an error, so the
        // caller goes on feeding and the history refills.
        nebTrace(1, kScope, L"Execute skips a field larger than the new frame");
        return m_secondField ? NEB_REPEAT : NEB_OK;
    }
    // The temporal path passes the parity of the newest field for the field shown, which holds as
    // long as parities alternate. A top-first frame followed by a bottom-first one gives 0, 1, 1,
    // 0, and while the equal pair is within the five slots, for four calls, frames are made from
    // the shown field with its own stored parity.
    if (FieldOrderChangedInHistory()) {
        RETURN_IF_FAILED(MakeFromFieldAlone(2, ppSurfaceOut));
        return m_secondField ? NEB_REPEAT : NEB_OK;
    }
    // The output is as wide as the input's picture (a plane's width is rounded up to whole
    // texels: 1368 for 1366 pixels).
    const int32_t width = pictureWidth;
    RETURN_IF_FAILED(GetDevice()->GetMemoryFactory()->CreateSurface( NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8, width, frameHeight, 0, 0, 0, ppMade));
    // The kernels write the output's own planes (the re-typed views would be copies where the
    // platform cannot share an image's memory).
    NEBCPlaneY8 outY(made->GetPlane(NEBC_PLANE_Y));
    NEBCPlaneUV8 outUV(made->GetPlane(NEBC_PLANE_UV));
    NEB_CHECK_CONDITION(outY && outUV, NEB_FAIL, kScope, L"Execute output surface has no planes");
    // This has to follow the creation of the surface, because the maps are laid out with the row
    // pitch that the surface actually received.
    RETURN_IF_FAILED(CheckInitInternalBuffers(outY->GetHPitch(), width4, fieldHeight));
    // While the history still holds fields from before the size grew, the field shown covers only
    // part of the output: the rest is black instead of whatever the memory held.
    if (m_fields[2]->GetWidth() < width4 || m_fields[2]->GetHeight() < fieldHeight) {
        RETURN_IF_FAILED(FillRows(outY, kBlackY));
        RETURN_IF_FAILED(FillRows(outUV, kBlackUV));
    }

    NEBPerformanceScope scope(GetPerformanceCounter(), kKernelsMetric);
    // For the first five temporal passes the detector has too little behind it, so type 4 makes
    // the kernel rely on the field itself. Frames made from a field alone do not count towards the
    // five.
    const int32_t pullDownType = m_fieldCount < 5 ? 4 : 0;
    DeinterlaceDirKernels* pAlg =
        m_kernelType >= 0 && m_kernelType < kKernelTypes ? m_pKernels[m_kernelType] : nullptr;
    ASSERT_(pAlg != 0);
    // Kernel types 1 and 2 are accepted but have no holder.
    NEB_CHECK_CONDITION(pAlg, NEB_NOT_IMPLEMENTED, kScope, L"Execute no kernels for kernel type %d",
                        static_cast<int>(m_kernelType));
    // The four steps depend on each other: detection fills the pull-down buffer, the spatial step
    // the direction map, the temporal step reads both and leaves the motion map, and the chroma
    // step reads that map.
    RETURN_IF_FAILED(pAlg->ExecutePullDownDetect(m_pullDown, m_fields[2], m_fields[4], top0bot1));
    RETURN_IF_FAILED(pAlg->ExecuteSpatial(outY, m_spatial, m_fields[2], top0bot1));
    // The two difference maps of a parity swap roles each time that parity comes round, so what
    // one pass stored as future is read as past two fields later. Counts 0 and 1 use map 0 as past
    // and map 1 as future, counts 2 and 3 the reverse, and counts 4 and 5 match the first again.
    const uint32_t pastDiffIndex = (m_fieldCount / 2) % 2;
    const uint32_t futureDiffIndex = 1 - pastDiffIndex;
    RETURN_IF_FAILED(pAlg->ExecuteTemporal(outY, m_spatial, m_motionMap[top0bot1], m_diffMap[pastDiffIndex][top0bot1], m_diffMap[futureDiffIndex][top0bot1], m_pullDown, m_fields[2], m_fields[1], m_fields[0], m_fields[3], m_fields[4], top0bot1|(pullDownType<<1)));
    RETURN_IF_FAILED(pAlg->ExecuteTemporalChroma(outUV, m_motionMap[top0bot1], m_fieldsUV[1], m_fieldsUV[0], m_fieldsUV[2], top0bot1));
    // Advanced only after the four steps succeeded, so a failed pass does not swap the difference
    // maps or shorten the warm-up.
    ++m_fieldCount;
    // The frame carries the time of the field it shows, which entered two calls earlier, and not
    // the time of the current input.
    made->SetPts(m_fieldTimes[2].pts);
    made->SetDuration(m_fieldTimes[2].duration);
    *ppSurfaceOut = made.Detach();
    return m_secondField ? NEB_REPEAT : NEB_OK;
}

// Makes a frame from one field of an interleaved input, independent of the stream: neither the
// history nor the stream's maps nor the flag for the second field is touched, so it can be called
// between calls to Execute. A single-field input is refused with NEB_FAIL.
NEB_ERROR DeinterlaceDir::ExecuteFieldAlone(NEBCSurface* in, NEBCSurface** ppSurfaceOut) {
    NEB_CHECK_CONDITION(in && ppSurfaceOut, NEB_INVALID_PARAM, kScope, L"Execute invalid param");
    NEB_CHECK_CONDITION(in->GetFormat() == NEBC_SURFACE_NV12 && in->GetPlane(NEBC_PLANE_Y) &&
                            in->GetPlane(NEBC_PLANE_UV),
                        NEB_FORMAT_NOT_SUPPORTED, kScope, L"Execute input is not NV12 (format %d)",
                        static_cast<int>(in->GetFormat()));
    const int32_t frameType = in->GetFrameType();
    NEB_CHECK_CONDITION((frameType & kInterleaved) != 0, NEB_FAIL, kScope,
                        L"ExecuteFieldAlone frame type 0x%X is not interleaved", static_cast<uint32_t>(frameType));
    // The frame's second field in time.
    const int32_t top0bot1 = (frameType & kBottomFirst) ? 0 : 1;
    NEBCPlane* lumaIn = in->GetPlane(NEBC_PLANE_Y);
    NEBCPlaneView<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> inY(lumaIn);
    NEBCPlaneView<NEBC_PLANE_UV, NEBC_UNSIGNED_INT32> inUV(in->GetPlane(NEBC_PLANE_UV));
    RETURN_IF_FAILED(inY.GetResult());
    RETURN_IF_FAILED(inUV.GetResult());
    const int32_t pictureWidth = vq::PictureWidth(in, lumaIn);
    NEBRefPtr<NEBCPlane> field, fieldUV;
    {
        NEBPerformanceScope scope(GetPerformanceCounter(), kPrepareMetric);
        RETURN_IF_FAILED(MakeField(GetDevice(), inY, top0bot1, &field, pictureWidth));
        RETURN_IF_FAILED(MakeField(GetDevice(), inUV, top0bot1, &fieldUV, 2 * ((pictureWidth + 1) / 2)));
    }
    FieldShape shape;
    shape.width = pictureWidth;
    shape.height = inY->GetHeight();
    shape.top0bot1 = top0bot1;
    FieldTime time;
    // The whole time of the input is used, not a field's half, because this one frame stands for
    // the complete input frame.
    time.pts = in->GetPts();
    time.duration = in->GetDuration();
    return MakeFrameOfField(NEBCPlaneY32(field), NEBCPlaneUV32(fieldUV), shape, time, ppSurfaceOut);
}

// Looks for two neighbours in the history with the same parity. Pairs with an empty slot or with a
// single-field input are passed over, so during start-up just the fields already present are
// compared.
bool DeinterlaceDir::FieldOrderChangedInHistory() const {
    for (int k = 0; k + 1 < 5; ++k) {
        const FieldShape& older = m_fieldShapes[k];
        const FieldShape& newer = m_fieldShapes[k + 1];
        if (m_fields[k] && m_fields[k + 1] && older.interleaved && newer.interleaved &&
            older.top0bot1 == newer.top0bot1)
            return true;
    }
    return false;
}

NEB_ERROR DeinterlaceDir::MakeFromFieldAlone(int k, NEBCSurface** ppSurfaceOut) {
    // The range keeps k - 1 inside the chroma history and admits the shown field and the two newer
    // ones. Both planes must be present, since the frame is built from luma and chroma of the same
    // field.
    NEB_CHECK_CONDITION(k >= 2 && k <= 4 && m_fields[k] && m_fieldsUV[k - 1], NEB_INVALID_PARAM, kScope,
                        L"MakeFromFieldAlone no field %d", k);
    return MakeFrameOfField(m_fields[k], m_fieldsUV[k - 1], m_fieldShapes[k], m_fieldTimes[k], ppSurfaceOut);
}

// Shared end of the paths that have one usable field. Sizes and parity come from the field's own
// record and not from the current input, so it also works after the picture size or field order
// has changed. The maps are made anew for each call, which keeps the stream's motion and
// difference history out of it.
NEB_ERROR DeinterlaceDir::MakeFrameOfField(const NEBCPlaneY32& field, const NEBCPlaneUV32& fieldUV,
                                           const FieldShape& shape, const FieldTime& time,
                                           NEBCSurface** ppSurfaceOut) {
    DeinterlaceDirKernels* pAlg =
        m_kernelType >= 0 && m_kernelType < kKernelTypes ? m_pKernels[m_kernelType] : nullptr;
    NEB_CHECK_CONDITION(pAlg, NEB_NOT_IMPLEMENTED, kScope, L"Execute no kernels for kernel type %d",
                        static_cast<int>(m_kernelType));
    const int32_t width4 = field->GetWidth();
    const int32_t fieldHeight = field->GetHeight();
    // A record without a size falls back to the field's planes, in whole texels: 342 texels give a
    // width of 1368 and 540 rows a height of 1080.
    const int32_t width = shape.width > 0 ? shape.width : 4 * width4;
    const int32_t frameHeight = shape.height > 0 ? shape.height : 2 * fieldHeight;
    NEBRefPtr<NEBCSurface> made;
    RETURN_IF_FAILED(GetDevice()->GetMemoryFactory()->CreateSurface(NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8, width,
                                                                    frameHeight, 0, 0, 0, &made));
    NEBCPlaneY8 outY(made->GetPlane(NEBC_PLANE_Y));
    NEBCPlaneUV8 outUV(made->GetPlane(NEBC_PLANE_UV));
    NEB_CHECK_CONDITION(outY && outUV, NEB_FAIL, kScope, L"Execute output surface has no planes");
    FieldAloneMaps maps;
    {
        NEBPerformanceScope scope(GetPerformanceCounter(), kInitMetric);
        RETURN_IF_FAILED(
            MakeFieldAloneMaps(GetDevice(), GetPerformanceCounter(), outY->GetHPitch(), width4, fieldHeight, &maps));
    }
    NEBPerformanceScope scope(GetPerformanceCounter(), kKernelsMetric);
    const NEBCPlaneY8 spatial(maps.spatial);
    const NEBCPlaneY8 motion(maps.motion);
    const int32_t top0bot1 = shape.top0bot1;
    // The field stands in for its neighbours: with the warm-up's rule none of them decides a pixel.
    RETURN_IF_FAILED(pAlg->ExecuteSpatial(outY, spatial, field, top0bot1));
    // Pull-down type 4 is shifted above the parity bit, giving 8 for a top field and 9 for a
    // bottom field. The spatial step must come first, as its direction map is what fills the
    // missing lines.
    RETURN_IF_FAILED(pAlg->ExecuteTemporal(outY, spatial, motion, NEBCPlaneY8(maps.pastDiff),
                                           NEBCPlaneY8(maps.futureDiff), NEBCTypedBuffer<int32_t>(maps.pullDown),
                                           field, field, field, field, field,
                                           top0bot1 | (kFieldAlonePullDown << 1)));
    RETURN_IF_FAILED(pAlg->ExecuteTemporalChroma(outUV, motion, fieldUV, fieldUV, fieldUV, top0bot1));
    made->SetPts(time.pts);
    made->SetDuration(time.duration);
    *ppSurfaceOut = made.Detach();
    return NEB_OK;
}

// Hands out the one or two newest fields that Execute has not shown yet, oldest first, each made
// from its field alone. After fields A to E, Execute has shown A, B and C; the first Drain gives D
// with NEB_REPEAT and the second gives E with NEB_OK. On an empty history `*out` stays as it was
// and the result is NEB_OK.
NEB_ERROR DeinterlaceDir::Drain(NEBCSurface** out) {
    NEB_CHECK_CONDITION(out, NEB_INVALID_PARAM, kScope, L"Drain invalid param");
    // The fields after the one last shown; each leaves the history once it is out.
    for (int k = 3; k < 5; ++k) {
        if (!m_fields[k]) continue;
        const NEB_ERROR made = MakeFromFieldAlone(k, out);
        // The slot is emptied whether or not the frame was made, so a repeated call moves on to
        // the next field.
        m_fields[k] = NEBCPlaneY32();
        // An error ends the draining: the remaining history is dropped, so the caller does not
        // have to call again before starting a new stream.
        if (made != NEB_OK) {
            Reset();
            return made;
        }
        // NEB_REPEAT is returned without a reset, because the newest field still has to survive
        // until the next call.
        if (k == 3 && m_fields[4]) return NEB_REPEAT;
        break;
    }
    // The stream is over: the next one starts from an empty history.
    Reset();
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
