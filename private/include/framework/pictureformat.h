#pragma once
// Picture formats, the components they are made of, and the geometry rules by format: plane
// counts, plane sizes and offsets in one host allocation, pitches, subsampling and the OpenCL
// image layout of each plane.
//
// The rules are pure functions of the format and of the picture's width, height and pitches
// (all signed 32-bit; divisions round toward zero). A format, plane or value a rule does not
// describe gives 0, -1 (plane count, plane offset) or the value unchanged (height alignment);
// the rules never fail and never trace.
#include <CL/cl.h>

#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"

namespace neb {

enum NEB_PICTURE_FORMAT : int32_t {
    NEBPF_UNKNOWN = -1,
    NEBPF_BGRA = 0,
    NEBPF_RGB = 1,
    NEBPF_NV12 = 2,
    NEBPF_S8 = 3,
    NEBPF_S16 = 4,
    NEBPF_YUV420P = 5,
    NEBPF_YUV444P = 6,
    NEBPF_YUV444P16LE = 7,
    NEBPF_VPK = 8,
    NEBPF_PARSEDDATA = 9,
    NEBPF_YV12 = 10,
    NEBPF_YUYV422 = 11,
    NEBPF_UYVY422 = 12,
    NEBPF_ENCODED = 13,
};

enum NEB_COMPONENT : int32_t {
    NEBCOMP_Y = 0,   // luma
    NEBCOMP_U = 1,   // blue-difference chroma
    NEBCOMP_V = 2,   // red-difference chroma
    NEBCOMP_R = 3,
    NEBCOMP_G = 4,
    NEBCOMP_B = 5,
    NEBCOMP_A = 6,
    NEBCOMP_S = 7,   // the single component of NEBPF_S8 and NEBPF_S16
};

// A frame-type code that pictures and compute surfaces carry; the picture buffer only stores
// it, filters and surfaces give it its meaning.
typedef int32_t NEB_FRAME_TYPE;
const NEB_FRAME_TYPE NEBFT_FRAME_PROGRESSIVE = 0;
// Field structure bits: two interleaved fields, a single field, top field (first), bottom field
// (first); the values below are the combinations in use.
const NEB_FRAME_TYPE NEBFT_INTERLEAVED_BIT = 0x01000000;
const NEB_FRAME_TYPE NEBFT_SINGLE_FIELD_BIT = 0x02000000;
const NEB_FRAME_TYPE NEBFT_TOP_FIELD_BIT = 0x04000000;
const NEB_FRAME_TYPE NEBFT_BOTTOM_FIELD_BIT = 0x08000000;
const NEB_FRAME_TYPE NEBFT_FIELD_INTERLEAVED_EVEN_FIRST = 0x05000000;
const NEB_FRAME_TYPE NEBFT_FIELD_INTERLEAVED_ODD_FIRST = 0x09000000;
const NEB_FRAME_TYPE NEBFT_FIELD_SINGLE_EVEN = 0x06000000;
const NEB_FRAME_TYPE NEBFT_FIELD_SINGLE_ODD = 0x0A000000;

// Number of planes; -1 for formats without planes and values outside the known ones.
int32_t NEBPictureFormatPlaneCount(NEB_PICTURE_FORMAT format);
// Width of a plane in its own elements (pixels, or U,V pairs for an interleaved chroma plane).
int32_t NEBPictureFormatPlaneWidth(NEB_PICTURE_FORMAT format, int32_t plane, int32_t width);
// Rows of a plane for a picture height (or, for a plane's vertical pitch, the picture's).
int32_t NEBPictureFormatPlaneHeight(NEB_PICTURE_FORMAT format, int32_t plane, int32_t height);
// Bytes of a plane from the pitches; the width does not enter the result.
int32_t NEBPictureFormatPlaneSize(NEB_PICTURE_FORMAT format, int32_t width, int32_t vpitch,
                                  int32_t hpitch, int32_t plane);
// Byte offset of a plane when all planes lie one after another in one host allocation;
// -1 for planes the format does not have.
int32_t NEBPictureFormatPlaneOffset(NEB_PICTURE_FORMAT format, int32_t plane, int32_t hpitch,
                                    int32_t vpitch);
// Bytes from one row of a plane to the next.
int32_t NEBPictureFormatPlaneHPitch(NEB_PICTURE_FORMAT format, int32_t plane, int32_t hpitch);
// Bytes of one element of a plane.
int32_t NEBPictureFormatPlanePixelSize(NEB_PICTURE_FORMAT format, int32_t plane);
// The smallest horizontal pitch for a width.
int32_t NEBPictureFormatMinPitch(int32_t width, NEB_PICTURE_FORMAT format);
// The vertical pitch that allocation uses for a requested vertical pitch (or height).
int32_t NEBPictureFormatAlignHeight(int32_t height, NEB_PICTURE_FORMAT format);
// Channel order and type of the OpenCL image holding a plane. NEBPF_UNKNOWN gives
// NEB_NOT_INITIALIZED; a format without an image layout gives NEB_NOT_SUPPORTED_ON_PLATFORM;
// both leave *out unwritten.
NEB_ERROR NEBPictureFormatToCLImageFormat(NEB_PICTURE_FORMAT format, int32_t plane,
                                          cl_image_format* out);

// Which component lies in which plane at which byte, for the formats that have a fixed
// per-pixel layout (BGRA, RGB, NV12, S8, S16 and the planar YUV formats). One instance exists
// per process, filled before any other code of the module runs and only read afterwards, so
// any thread reads it without a lock. The picture buffer names it
// NEBPictureBufferImpl::PictureFormatsDescription.
class NEBPictureFormatsDescription {
public:
    struct Comp {
        NEB_COMPONENT component;
        int32_t size;   // bytes
    };
    typedef neb_list<Comp> Plane;   // components in byte order within the pixel
    typedef neb_list<Plane> Planes; // planes in plane order

    NEBPictureFormatsDescription();

    // The process-wide table.
    static const NEBPictureFormatsDescription& Instance();

    // Number of Comp records of the format over all planes; 0 without an entry.
    int32_t GetComponentCount(NEB_PICTURE_FORMAT format) const;
    // The components in plane order and byte order; empty without an entry.
    neb_vector<NEB_COMPONENT> GetComponentList(NEB_PICTURE_FORMAT format) const;
    // Where a component lies; each out pointer may be null. False (nothing written) when the
    // format has no entry or no such component.
    bool FindComponent(NEB_PICTURE_FORMAT format, NEB_COMPONENT component, int32_t* plane,
                       int32_t* position, int32_t* size) const;

    neb_map<NEB_PICTURE_FORMAT, Planes> m_Description;
};

}  // namespace neb
