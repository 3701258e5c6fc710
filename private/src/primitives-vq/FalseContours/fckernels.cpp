// The banding-removal kernel objects: factories, argument binding and launch geometry.
#include "FalseContours/fckernels.h"

#include "compute/computekernel.h"
#include "platform/refptr.h"
#include "platform/trace.h"
#include "toolkit/compute.h"
#include "vqprograms.h"

namespace neb {

using compute::NEBCBuffer;
using compute::NEBCDevice;
using compute::NEBCKernel;
using compute::NEBCPlane;

namespace {

// Trace scope shared by the five factories. A failed Create has no object yet whose class name
// could serve, so the Execute traces use the scopes in Texts instead.
const wchar_t kFactoryScope[] = L"FalseContoursRemovalFilterKernel";

// Rounds up, so a partly covered last group still gets launched: 1080 rows at 16 a group give
// (1080 + 15) / 16 = 68. The count is cast to unsigned, so a negative n would wrap to a huge
// value; Detect and Remove reject sizes of 0 or less before such a count reaches a launch.
uint32_t CeilDiv(int32_t n, uint32_t d) { return (static_cast<uint32_t>(n) + d - 1) / d; }

// Shared body of the five Create functions: Interface is the type handed out, GPU the class
// constructed. The trace text comes in as a parameter because the template has no other way to
// name the interface in the message.
template <class Interface, class GPU>
NEB_ERROR CreateObject(const int32_t& type, NEBCDevice* device, NEBPerformanceCounter* counter, Interface** out,
                       const wchar_t* invalidText) {
    // The pointers are tested before the type, so a call with both a null pointer and an unknown
    // type leaves a trace, while an unknown type alone returns silently.
    if (out == nullptr || device == nullptr || counter == nullptr) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kFactoryScope, invalidText);
        return NEB_INVALID_PARAM;
    }
    if (type != kFCKernelTypeOpenCL) return NEB_INVALID_PARAM;
    // The smart pointer holds the new object until Detach passes its reference to the caller;
    // returning before that point would release it and leave *out as it was.
    NEBRefPtr<Interface> made = new GPU(device, counter);
    if (!made) return NEB_NOT_ALLOCATED;
    *out = made.Detach();
    return NEB_OK;
}

// The texts of one kernel object: its trace scope and its kernel's name in the failure lines.
struct Texts {
    const wchar_t* scope;
    const wchar_t* kernel;
};

// The kernel with the object's counter attached, or an empty pointer after a traced failure.
NEBRefPtr<NEBCKernel> FetchKernel(NEBCDevice* device, NEBPerformanceCounter* counter, const char* name,
                                  int64_t program, const Texts& texts) {
    NEBRefPtr<NEBCKernel> kernel;
    NEBRefPtr<compute::NEBCKernelFactory> factory = device->GetKernelFactory();
    // A missing factory is folded into the error path as NEB_NOT_INITIALIZED, so one block below
    // traces every way of ending up without a kernel.
    const NEB_ERROR err = factory ? factory->GetKernel(name, program, &kernel) : NEB_NOT_INITIALIZED;
    // NEB_REPEAT is accepted like NEB_OK, but neither is enough alone: the pointer must be filled
    // too, since callers test only the returned pointer and then bind arguments through it.
    if ((err != NEB_OK && err != NEB_REPEAT) || !kernel) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, texts.scope, L"Cannot get %s kernel", texts.kernel);
        return NEBRefPtr<NEBCKernel>();
    }
    // Attached on each fetch because the kernel objects keep no kernel between launches; without
    // this line a launch would not be tied to the calling object's counter.
    kernel->SetPerformanceCounter(counter);
    return kernel;
}

// Work sizes from element counts through the toolkit's rounding, then the launch.
NEB_ERROR Launch(NEBCKernel* kernel, uint32_t dimensions, const uint32_t counts[], size_t local[3],
                 const Texts& texts) {
    size_t global[3];
    // counts holds work items, not pixels, and needs at least `dimensions` entries: the removals
    // pass two, the detections and the low-pass three. The callers pick the group shape in local.
    compute::NEBCLaunchSize(dimensions, counts, local, global);
    // A failure here is traced but does not end the call; the result handed back is the one
    // Execute gives below.
    if (kernel->SetExecutionSettings(dimensions, nullptr, global, local) != NEB_OK) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, texts.scope, L"%s kernel SetExecutionSettings failed", texts.kernel);
    }
    const NEB_ERROR err = kernel->Execute();
    if (err != NEB_OK) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, texts.scope, L"%s kernel failed", texts.kernel);
    }
    return err;
}

// Gives back the error code itself, so a launch can trace and leave in a single return statement.
// It is called before a kernel is fetched, so a bad call touches no device object.
NEB_ERROR InvalidArguments(const Texts& texts) {
    nebGatedAssert("exp_res", __FILE__, __LINE__);
    nebTrace(0, texts.scope, L"%s Execute invalid param", texts.kernel);
    return NEB_INVALID_PARAM;
}

// Binds the plane's words through its buffer view (rows GetHPitch() bytes apart) as argument 0
// and that pitch in words as argument `pitchArg`; false after a traced failure, with the result
// in *err.
bool BindPlaneWords(NEBCKernel* kernel, const compute::NEBCPlaneBindedBuffer& source, NEBCPlane* plane,
                    uint32_t pitchArg, const Texts& texts, NEB_ERROR* err) {
    // The view has two ways to be unusable: an error result, or a good result without a buffer.
    // The second has no code of its own and is reported as NEB_FAIL, so *err never reads as
    // success when false is returned.
    if (source.GetResult() != NEB_OK || !source.GetBuffer()) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, texts.scope, L"%s plane view failed", texts.kernel);
        *err = source.GetResult() != NEB_OK ? source.GetResult() : NEB_FAIL;
        return false;
    }
    // The view belongs to the caller, which keeps it on its stack until Launch has returned; a
    // view made inside this helper would be gone before the kernel is launched.
    kernel->SetArgBuffer(0, source.GetBuffer());
    // GetHPitch() is in bytes and the kernel indexes 32-bit words, hence the division: a pitch of
    // 2048 bytes is passed as 512.
    kernel->SetArgInt32(pitchArg, plane->GetHPitch() / 4);
    return true;
}

// Both detections bind the plane's words and their pitch, the frame size and the map; only luma
// takes a slider, and the pitch follows the last of the others.
NEB_ERROR Detect(NEBCDevice* device, NEBPerformanceCounter* counter, const char* name, int64_t program,
                 const Texts& texts, NEBCPlane* plane, NEBCBuffer* map,
                 int32_t frameWidth, int32_t frameHeight, int32_t fcPitch, const int32_t* slider,
                 const uint32_t counts[3]) {
    // Must stay ahead of the launch: the callers have already computed counts from these sizes,
    // and for a size of 0 or less those counts are meaningless.
    if (!plane || !map || frameWidth <= 0 || frameHeight <= 0) return InvalidArguments(texts);
    NEBRefPtr<NEBCKernel> kernel = FetchKernel(device, counter, name, program, texts);
    // The factory's own error code is not passed on; callers see NEB_NOT_INITIALIZED for any
    // failed fetch.
    if (!kernel) return NEB_NOT_INITIALIZED;
    compute::NEBCPlaneBindedBuffer source(plane, false);
    NEB_ERROR err = NEB_OK;
    // With a slider the arguments run from 0 to 6 and the pitch is the last; without one they stop
    // at 5, where the pitch takes the slider's place. The choice hangs on the pointer, not the
    // value, so a luma slider of 0 still binds seven arguments.
    if (!BindPlaneWords(kernel, source, plane, slider ? 6 : 5, texts, &err)) return err;
    kernel->SetArgInt32(1, frameWidth);
    kernel->SetArgInt32(2, frameHeight);
    kernel->SetArgBuffer(3, map);
    kernel->SetArgInt32(4, fcPitch);
    if (slider) kernel->SetArgInt32(5, *slider);
    size_t local[3] = {16, 16, 1};
    return Launch(kernel, 3, counts, local, texts);
}

// Both removals bind the same sixteen arguments.
NEB_ERROR Remove(NEBCDevice* device, NEBPerformanceCounter* counter, const char* name, int64_t program,
                 const Texts& texts, uint32_t groupWidth, NEBCPlane* plane,
                 NEBCBuffer* map, NEBCBuffer* output, NEBCBuffer* dithering, int32_t frameWidth, int32_t frameHeight,
                 int32_t fcPitch, int32_t slider, int32_t left, int32_t top, int32_t right, int32_t bottom,
                 int32_t dstOffset, int32_t outPitch, int32_t tweak) {
    // All three buffers are checked along with the plane, so that no kernel argument is bound from
    // a null pointer.
    if (!plane || !map || !output || !dithering || frameWidth <= 0 || frameHeight <= 0) return InvalidArguments(texts);
    NEBRefPtr<NEBCKernel> kernel = FetchKernel(device, counter, name, program, texts);
    if (!kernel) return NEB_NOT_INITIALIZED;
    compute::NEBCPlaneBindedBuffer source(plane, false);
    NEB_ERROR err = NEB_OK;
    // Binds arguments 0 and 15; the lines below fill 1 to 14. The numbers must match the parameter
    // positions in the OpenCL kernel, so an argument added there means renumbering here.
    if (!BindPlaneWords(kernel, source, plane, 15, texts, &err)) return err;
    kernel->SetArgBuffer(1, map);
    kernel->SetArgInt32(2, fcPitch);
    kernel->SetArgBuffer(3, dithering);
    kernel->SetArgInt32(4, frameWidth);
    kernel->SetArgInt32(5, frameHeight);
    kernel->SetArgInt32(6, slider);
    kernel->SetArgBuffer(7, output);
    kernel->SetArgInt32(8, outPitch);
    // The kernel takes left, right, top, bottom, while this function and the Execute methods take
    // left, top, right, bottom. Keep the crossing when editing, because a swap of two integers
    // compiles without complaint.
    kernel->SetArgInt32(9, left);
    kernel->SetArgInt32(10, right);
    kernel->SetArgInt32(11, top);
    kernel->SetArgInt32(12, bottom);
    kernel->SetArgInt32(13, dstOffset);
    kernel->SetArgInt32(14, tweak);
    // A group is 16 x 4 items and covers groupWidth columns by 16 rows, so an item handles four
    // rows. For 1920 x 1080 luma with groupWidth 64 this gives 30 * 16 = 480 by 68 * 4 = 272
    // items.
    const uint32_t counts[2] = {CeilDiv(frameWidth, groupWidth) * 16, CeilDiv(frameHeight, 16) * 4};
    size_t local[3] = {16, 4, 1};
    return Launch(kernel, 2, counts, local, texts);
}

// These pairs only feed the traces. The kernel name used for the lookup is passed separately as a
// narrow string, so a renamed kernel has to be changed in both places.
const Texts kDetectY{L"FCDetectYKernelGPU", L"FCDetectY"};
const Texts kDetectUV{L"FCDetectUVKernelGPU", L"FCDetectUV"};
const Texts kLowPass{L"FCLowPassFilterKernelGPU", L"FCLowPassFilter"};
const Texts kRemoveY{L"FCRemoveYKernelGPU", L"FCRemoveY"};
const Texts kRemoveUV{L"FCRemoveUVKernelGPU", L"FCRemoveUV"};

}  // namespace

// ---- factories ---------------------------------------------------------------------------------

NEB_ERROR FCDetectYKernel::Create(const int32_t& type, NEBCDevice* device, NEBPerformanceCounter* counter,
                                  FCDetectYKernel** out) {
    // The two template arguments pair the abstract interface with its OpenCL class; a further
    // implementation would need its own type value and a branch in CreateObject.
    return CreateObject<FCDetectYKernel, FCDetectYKernelGPU>(type, device, counter, out,
                                                             L"FCDetectYKernel::Create invalid param");
}

NEB_ERROR FCDetectUVKernel::Create(const int32_t& type, NEBCDevice* device, NEBPerformanceCounter* counter,
                                   FCDetectUVKernel** out) {
    return CreateObject<FCDetectUVKernel, FCDetectUVKernelGPU>(type, device, counter, out,
                                                               L"FCDetectUVKernel::Create invalid param");
}

NEB_ERROR FCLowPassFilterKernel::Create(const int32_t& type, NEBCDevice* device, NEBPerformanceCounter* counter,
                                        FCLowPassFilterKernel** out) {
    return CreateObject<FCLowPassFilterKernel, FCLowPassFilterKernelGPU>(
        type, device, counter, out, L"FCLowPassFilterKernel::Create invalid param");
}

NEB_ERROR FCRemoveYKernel::Create(const int32_t& type, NEBCDevice* device, NEBPerformanceCounter* counter,
                                  FCRemoveYKernel** out) {
    return CreateObject<FCRemoveYKernel, FCRemoveYKernelGPU>(type, device, counter, out,
                                                             L"FCRemoveYKernel::Create invalid param");
}

NEB_ERROR FCRemoveUVKernel::Create(const int32_t& type, NEBCDevice* device, NEBPerformanceCounter* counter,
                                   FCRemoveUVKernel** out) {
    return CreateObject<FCRemoveUVKernel, FCRemoveUVKernelGPU>(type, device, counter, out,
                                                               L"FCRemoveUVKernel::Create invalid param");
}

// ---- launches ----------------------------------------------------------------------------------

NEB_ERROR FCDetectYKernelGPU::Execute(NEBCPlane* plane, NEBCBuffer* map, int32_t frameWidth, int32_t frameHeight,
                                      int32_t fcPitch, int32_t slider) {
    // Sixteen luma pixels a texel; 224 useful pixel columns a group (14 of its 16 items), 224 rows
    // per four groups in y.
    const uint32_t counts[3] = {CeilDiv(frameWidth, 224) * 16, CeilDiv(frameHeight, 224) * 64, 1};
    // For 1920 x 1080 the counts are 9 * 16 = 144 by 5 * 64 = 320 items, so a group advances 56
    // rows. The slider goes by address, which is what makes Detect choose the seven-argument
    // layout.
    return Detect(GetDevice(), GetPerformanceCounter(), "FCDetectY", ProgramIdFCDetectY, kDetectY, plane, map,
                  frameWidth, frameHeight, fcPitch, &slider, counts);
}

NEB_ERROR FCDetectUVKernelGPU::Execute(NEBCPlane* plane, NEBCBuffer* map, int32_t frameWidth, int32_t frameHeight,
                                       int32_t fcPitch) {
    // Two U/V pairs a texel.
    const uint32_t counts[3] = {CeilDiv(frameWidth, 256) * 16, CeilDiv(frameHeight, 64) * 16, 1};
    // Width is counted in bytes, so the 1920 x 540 chroma plane of a 1920 x 1080 picture gives 8 *
    // 16 = 128 by 9 * 16 = 144 items. The null slider selects the six-argument layout.
    return Detect(GetDevice(), GetPerformanceCounter(), "FCDetectUV", ProgramIdFCDetectUV, kDetectUV, plane, map,
                  frameWidth, frameHeight, fcPitch, nullptr, counts);
}

NEB_ERROR FCLowPassFilterKernelGPU::Execute(NEBCBuffer* input, NEBCBuffer* output, int32_t frameWidth,
                                            int32_t frameHeight, int32_t fcPitch) {
    // This launch reads a buffer and has no plane view to bind, so it can't go through Detect and
    // repeats the checks and the fetch itself.
    if (!input || !output || frameWidth <= 0 || frameHeight <= 0) return InvalidArguments(kLowPass);
    NEBRefPtr<NEBCKernel> kernel = FetchKernel(GetDevice(), GetPerformanceCounter(), "FCLowPassFilter",
                                               ProgramIdFCLowPassFilter, kLowPass);
    if (!kernel) return NEB_NOT_INITIALIZED;
    // The caller passes the picture size in pixels and the kernel works in map cells: 1920 x 1080
    // becomes 480 x 270. fcPitch is passed on unchanged.
    const int32_t cellsW = static_cast<int32_t>(CeilDiv(frameWidth, 4));
    const int32_t cellsH = static_cast<int32_t>(CeilDiv(frameHeight, 4));
    kernel->SetArgBuffer(0, input);
    kernel->SetArgInt32(1, cellsW);
    kernel->SetArgInt32(2, cellsH);
    kernel->SetArgInt32(3, fcPitch);
    kernel->SetArgBuffer(4, output);
    // 56 useful cells (14 elements) across and 13 rows down a group.
    const uint32_t counts[3] = {CeilDiv(cellsW, 56) * 16, CeilDiv(cellsH, 13) * 16, 1};
    size_t local[3] = {16, 16, 1};
    // With 480 x 270 cells the launch is 9 * 16 = 144 by 21 * 16 = 336 items.
    return Launch(kernel, 3, counts, local, kLowPass);
}

// With 64 columns over 16 items, each item stands for 4 x 4 pixels, the size of one map block.
NEB_ERROR FCRemoveYKernelGPU::Execute(NEBCPlane* plane, NEBCBuffer* map, NEBCBuffer* output, NEBCBuffer* dithering,
                                      int32_t frameWidth, int32_t frameHeight, int32_t fcPitch, int32_t slider,
                                      int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t dstOffset,
                                      int32_t outPitch, int32_t tweak) {
    // 64 pixels across a group.
    return Remove(GetDevice(), GetPerformanceCounter(), "FCRemoveY", ProgramIdFCRemoveY, kRemoveY,
                  64, plane, map, output, dithering, frameWidth, frameHeight, fcPitch,
                  slider, left, top, right, bottom, dstOffset, outPitch, tweak);
}

// Here frameWidth is a row length in bytes, so each of the 16 items across a group covers 8 bytes,
// or four U/V pairs.
NEB_ERROR FCRemoveUVKernelGPU::Execute(NEBCPlane* plane, NEBCBuffer* map, NEBCBuffer* output, NEBCBuffer* dithering,
                                       int32_t frameWidth, int32_t frameHeight, int32_t fcPitch, int32_t slider,
                                       int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t dstOffset,
                                       int32_t outPitch, int32_t tweak) {
    // 128 bytes (64 U/V pairs) across a group.
    return Remove(GetDevice(), GetPerformanceCounter(), "FCRemoveUV", ProgramIdFCRemoveUV, kRemoveUV,
                  128, plane, map, output, dithering, frameWidth, frameHeight, fcPitch, slider,
                  left, top, right, bottom, dstOffset, outPitch, tweak);
}

}  // namespace neb
