#pragma once
// The kernel programs of the video-quality filters and their program ids.
//
// RegisterVQPrograms hands the 55 embedded programs to the process-wide program registry, once
// per process, and stores each returned id in the variable named after its program. Filters pass
// these ids to their kernel factory's GetKernel with a kernel name; the program is built for the
// device on first use. Every id is 0 until the first call has returned, and only that call
// writes them.
#include <cstdint>

namespace neb {

// Registers every program the first time it is called; later calls return at once. Safe when
// several threads make the first call together: each returns only once every id is written.
// Results of the single registrations are not checked: a program whose registration failed
// keeps the id 0, which the registry never issues, so its kernels fail when first built.
void RegisterVQPrograms();

// In registration order: after the first call the ids are 1 to 55 when nothing was registered
// before.
extern int64_t ProgramIdBorderDetect;
extern int64_t ProgramIdStillpixVer2MotionModel;
extern int64_t ProgramIdStillpixVer2MotionSearchCL;
extern int64_t ProgramIdStillpixVer2ScalingCL;
extern int64_t ProgramIdStillpixVer2WarpFuse;
extern int64_t ProgramIdStillpixVer2WarpFuseBorderFill;
extern int64_t ProgramIdCadenceDetection;
extern int64_t ProgramIdCadenceReconstruct;
extern int64_t ProgramIdDeinterlaceBob;
extern int64_t ProgramIdDeinterlacePDDetector;
extern int64_t ProgramIdDirectionalDeinterlaceY1;
extern int64_t ProgramIdDirectionalDeinterlaceY2;
extern int64_t ProgramIdTemporalDeinterlaceY1;
extern int64_t ProgramIdTemporalDeinterlaceY2;
extern int64_t ProgramIdDirectionalDeinterlaceUV;
extern int64_t ProgramIdFillBuffer;
extern int64_t ProgramIdFillBufferInt32;
extern int64_t ProgramIdDetailEnhancement;
extern int64_t ProgramIdEdgeEnhancement;
extern int64_t ProgramIdEdgeEnhancementLDS;
extern int64_t ProgramIdDeblocking;
extern int64_t ProgramIdDenoise;
extern int64_t ProgramIdSpare;
extern int64_t ProgramIdHistogram;
extern int64_t ProgramIdDCLUT;
extern int64_t ProgramIdDCGainUV;
extern int64_t ProgramIdFCDetectY;
extern int64_t ProgramIdFCRemoveY;
extern int64_t ProgramIdFCDetectUV;
extern int64_t ProgramIdFCRemoveUV;
extern int64_t ProgramIdFCLowPassFilter;
extern int64_t ProgramIdMNPixelClassify;
extern int64_t ProgramIdMNBlockClassify;
extern int64_t ProgramIdMNMaximum;
extern int64_t ProgramIdMNSectorClassify;
extern int64_t ProgramIdUCADilateAndBlendMaps;
extern int64_t ProgramIdMNBilateralRemove;
extern int64_t ProgramIdMNBilateralRemove2;
extern int64_t ProgramIdMNSeparateRemove;
extern int64_t ProgramIdMNSeparateRemove2;
extern int64_t ProgramIdLUTGeneration;
extern int64_t ProgramIdApplyLut;
extern int64_t ProgramIdHistogramCollection;
extern int64_t ProgramIdHistNorm;
extern int64_t ProgramIdUVCorrection;
extern int64_t ProgramIdColorSpaceConversion;
extern int64_t ProgramIdCopyBltFmt8;
extern int64_t ProgramIdCopyBltFmt8_8;
extern int64_t ProgramIdNV12Bicubic1;
extern int64_t ProgramIdNV12Bicubic2;
extern int64_t ProgramIdRGB32BicubicScaling;
extern int64_t ProgramIdNV12CSC;
extern int64_t ProgramIdNV12CSCBicubic;
extern int64_t ProgramIdHQScalingY;
extern int64_t ProgramIdNV12AdjustColors;

}  // namespace neb
