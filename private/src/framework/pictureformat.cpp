// The picture format rules and the component description table.
#include "framework/pictureformat.h"

#include <limits>

#include "platform/trace.h"

namespace neb {
namespace {

// Works out how a picture in a given format is laid out in memory: plane count, plane sizes,
// pitches and offsets, the OpenCL image layout of a plane, and which component sits at which byte
// of a pixel. Most geometry functions first reduce the format to a Family, since formats with the
// same plane arrangement share the same arithmetic; those that depend on sample size switch on the
// format itself. The size, pitch and offset rules must agree with one another, because offsets
// assume planes packed back to back. Component lookups go through one shared table that is filled
// once and then only read.
enum class Family { kNV12, kPlanar420, kPlanar444, kSinglePlane, kNone };

// YV12 shares a family with YUV420P because only the order of U and V differs, which the component
// table records. YUV444P16LE can share with YUV444P because pitches count bytes: its wider samples
// are already in the pitch that NEBPictureFormatMinPitch gives.
Family FamilyOf(NEB_PICTURE_FORMAT format) {
    switch (format) {
        case NEBPF_NV12:
            return Family::kNV12;
        case NEBPF_YUV420P:
        case NEBPF_YV12:
            return Family::kPlanar420;
        case NEBPF_YUV444P:
        case NEBPF_YUV444P16LE:
            return Family::kPlanar444;
        case NEBPF_BGRA:
        case NEBPF_RGB:
        case NEBPF_S8:
        case NEBPF_S16:
        case NEBPF_YUYV422:
        case NEBPF_UYVY422:
            return Family::kSinglePlane;
        default:
            return Family::kNone;
    }
}

// Products of pitches are formed in 64 bits and cut to the rules' 32-bit result, so that a
// geometry too large for it gives a wrong number rather than undefined behaviour; allocation
// refuses such geometries before it asks.
int32_t Product(int64_t a, int64_t b) { return static_cast<int32_t>(a * b); }

}  // namespace

// An unrecognised format gives -1, not 0, so a caller looping over planes or sizing an array must
// check for it.
int32_t NEBPictureFormatPlaneCount(NEB_PICTURE_FORMAT format) {
    switch (FamilyOf(format)) {
        case Family::kNV12:
            return 2;
        case Family::kPlanar420:
        case Family::kPlanar444:
            return 3;
        case Family::kSinglePlane:
            return 1;
        case Family::kNone:
            break;
    }
    return -1;
}

int32_t NEBPictureFormatPlaneWidth(NEB_PICTURE_FORMAT format, int32_t plane, int32_t width) {
    switch (FamilyOf(format)) {
        case Family::kNV12: {
            // NV12 widths round up to a multiple of four pixels. Width 1918 gives 479 + 1 = 480
            // quads, so luma is 1920 wide and chroma 960 wide, counted in U/V pairs rather than
            // bytes.
            const int32_t quads = width / 4 + (width % 4 != 0 ? 1 : 0);
            if (plane == 0) return Product(4, quads);
            if (plane == 1) return Product(2, quads);
            return 0;
        }
        case Family::kPlanar420:
            if (plane == 0) return width;
            // Planar 4:2:0 chroma rounds down, unlike NV12: width 1919 gives 959. A plane index
            // outside the format gives 0.
            return plane == 1 || plane == 2 ? width / 2 : 0;
        case Family::kPlanar444:
            return plane >= 0 && plane <= 2 ? width : 0;
        case Family::kSinglePlane:
            return plane == 0 ? width : 0;
        case Family::kNone:
            break;
    }
    return 0;
}

int32_t NEBPictureFormatPlaneHeight(NEB_PICTURE_FORMAT format, int32_t plane, int32_t height) {
    switch (FamilyOf(format)) {
        case Family::kNV12:
            // The chroma rows round up: an odd last luma row still has its chroma row.
            if (plane == 0) return height;
            // The addition is done in 64 bits so that the largest height cannot overflow before it
            // is halved. A height of 1081 gives 541 chroma rows.
            return plane == 1 ? static_cast<int32_t>((int64_t{height} + 1) / 2) : 0;
        case Family::kPlanar420:
            if (plane == 0) return height;
            return plane == 1 || plane == 2 ? height / 2 : 0;
        case Family::kPlanar444:
            return plane >= 0 && plane <= 2 ? height : 0;
        case Family::kSinglePlane:
            return plane == 0 ? height : 0;
        case Family::kNone:
            break;
    }
    return 0;
}

// The vertical pitch comes before the horizontal one here, while NEBPictureFormatPlaneOffset takes
// them the other way round. Both are int32_t, so the compiler won't report a swap.
int32_t NEBPictureFormatPlaneSize(NEB_PICTURE_FORMAT format, int32_t /*width*/, int32_t vpitch,
                                  int32_t hpitch, int32_t plane) {
    switch (FamilyOf(format)) {
        case Family::kNV12:
            if (plane == 0) return Product(hpitch, vpitch);
            // A chroma row holds hpitch / 2 pairs of two bytes, so an odd pitch loses its last
            // byte, as in NEBPictureFormatPlaneHPitch. With hpitch 1920 and vpitch 1080 the plane
            // takes 1920 * 540 = 1036800 bytes.
            return plane == 1 ? Product(2 * int64_t{hpitch / 2}, vpitch / 2) : 0;
        case Family::kPlanar420:
            if (plane == 0) return Product(hpitch, vpitch);
            return plane == 1 || plane == 2 ? Product(hpitch / 2, vpitch / 2) : 0;
        case Family::kPlanar444:
            return plane >= 0 && plane <= 2 ? Product(hpitch, vpitch) : 0;
        case Family::kSinglePlane:
            return plane == 0 ? Product(hpitch, vpitch) : 0;
        case Family::kNone:
            break;
    }
    return 0;
}

// Invalid planes and formats give -1 here, where the size functions give 0, because 0 is the real
// offset of the first plane.
int32_t NEBPictureFormatPlaneOffset(NEB_PICTURE_FORMAT format, int32_t plane, int32_t hpitch,
                                    int32_t vpitch) {
    const int64_t luma = int64_t{hpitch} * vpitch;
    switch (FamilyOf(format)) {
        case Family::kNV12:
            if (plane == 0) return 0;
            return plane == 1 ? static_cast<int32_t>(luma) : -1;
        case Family::kPlanar420:
            if (plane == 0) return 0;
            if (plane == 1) return static_cast<int32_t>(luma);
            // The third plane starts after luma and one chroma plane, and the added term must
            // match what NEBPictureFormatPlaneSize returns for plane 1. With hpitch 1920 and
            // vpitch 1080: 2073600 + 960 * 540 = 2592000.
            return plane == 2 ? static_cast<int32_t>(luma + int64_t{hpitch / 2} * (vpitch / 2)) : -1;
        case Family::kPlanar444:
            return plane >= 0 && plane <= 2 ? static_cast<int32_t>(plane * luma) : -1;
        case Family::kSinglePlane:
            return plane == 0 ? 0 : -1;
        case Family::kNone:
            break;
    }
    return -1;
}

int32_t NEBPictureFormatPlaneHPitch(NEB_PICTURE_FORMAT format, int32_t plane, int32_t hpitch) {
    switch (FamilyOf(format)) {
        case Family::kNV12:
            if (plane == 0) return hpitch;
            // Dividing before multiplying rounds an odd pitch down to whole U/V pairs: 1921
            // becomes 1920.
            return plane == 1 ? hpitch / 2 * 2 : 0;
        case Family::kPlanar420:
            if (plane == 0) return hpitch;
            return plane == 1 || plane == 2 ? hpitch / 2 : 0;
        case Family::kPlanar444:
            return plane >= 0 && plane <= 2 ? hpitch : 0;
        case Family::kSinglePlane:
            return plane == 0 ? hpitch : 0;
        case Family::kNone:
            break;
    }
    return 0;
}

// Switches on the format instead of the family, because members of one family differ in sample
// size: YUV444P has one byte per sample and YUV444P16LE two.
int32_t NEBPictureFormatPlanePixelSize(NEB_PICTURE_FORMAT format, int32_t plane) {
    const bool first_three = plane >= 0 && plane <= 2;
    switch (format) {
        // Single-plane formats answer for any plane index.
        case NEBPF_BGRA:
            return 4;
        case NEBPF_RGB:
            return 3;
        case NEBPF_S8:
            return 1;
        case NEBPF_S16:
        case NEBPF_YUYV422:
        case NEBPF_UYVY422:
            return 2;
        case NEBPF_NV12:
            if (plane == 0) return 1;
            // One NV12 chroma element is a U byte and a V byte together, which fits the chroma
            // width being counted in pairs.
            return plane == 1 ? 2 : 0;
        case NEBPF_YUV420P:
        case NEBPF_YUV444P:
        case NEBPF_YV12:
            return first_three ? 1 : 0;
        case NEBPF_YUV444P16LE:
            return first_three ? 2 : 0;
        default:
            return 0;
    }
}

// The result is in bytes and describes the first plane; the pitches of further planes are derived
// from it by NEBPictureFormatPlaneHPitch. Unlisted formats give 0.
int32_t NEBPictureFormatMinPitch(int32_t width, NEB_PICTURE_FORMAT format) {
    switch (format) {
        case NEBPF_BGRA:
            return Product(4, width);
        case NEBPF_RGB:
            return Product(3, width);
        case NEBPF_NV12:
            // An odd width needs one more byte so that the last U/V pair fits in a chroma row:
            // 1919 gives 1920, room for 960 pairs.
            return static_cast<int32_t>(int64_t{width} + (width % 2 != 0 ? 1 : 0));
        case NEBPF_S8:
        case NEBPF_YUV420P:
        case NEBPF_YUV444P:
        case NEBPF_YV12:
            return width;
        case NEBPF_S16:
        case NEBPF_YUV444P16LE:
        case NEBPF_YUYV422:
        case NEBPF_UYVY422:
            return Product(2, width);
        default:
            return 0;
    }
}

// Used as the vertical pitch, the result keeps NV12 sizes consistent: 1081 becomes 1082, whose
// half is the 541 rows that NEBPictureFormatPlaneHeight reports. Halving 1081 itself would leave
// room for only 540.
int32_t NEBPictureFormatAlignHeight(int32_t height, NEB_PICTURE_FORMAT format) {
    // NV12 chroma covers two luma rows, so allocation reserves an even number of them. An odd
    // negative value moves toward zero; the largest odd value, which cannot grow, is kept.
    if (format != NEBPF_NV12 || height % 2 == 0 || height == std::numeric_limits<int32_t>::max()) return height;
    return height + 1;
}

// The format is judged before the out pointer, so an unknown or unsupported format returns its own
// error even when out is null. The result is built in a local and copied at the end, leaving *out
// untouched on those errors.
NEB_ERROR NEBPictureFormatToCLImageFormat(NEB_PICTURE_FORMAT format, int32_t plane, cl_image_format* out) {
    cl_image_format layout{};
    switch (format) {
        case NEBPF_UNKNOWN:
            return NEB_NOT_INITIALIZED;
        case NEBPF_BGRA:
            layout = {CL_BGRA, CL_UNSIGNED_INT8};
            break;
        case NEBPF_RGB:
            layout = {CL_RGB, CL_UNSIGNED_INT8};
            break;
        case NEBPF_NV12:
            // The plane index is not range-checked: anything other than 0 gets the two-channel
            // layout, in which one texel holds a U/V pair.
            layout = plane == 0 ? cl_image_format{CL_R, CL_UNSIGNED_INT8} : cl_image_format{CL_RG, CL_UNSIGNED_INT8};
            break;
        case NEBPF_S8:
        case NEBPF_YUV420P:
        case NEBPF_YUV444P:
        case NEBPF_YV12:
            layout = {CL_R, CL_UNSIGNED_INT8};
            break;
        case NEBPF_S16:
        case NEBPF_YUV444P16LE:
            layout = {CL_R, CL_UNSIGNED_INT16};
            break;
        case NEBPF_YUYV422:
            // Two pixels (Y0 U Y1 V) per texel.
            layout = {CL_RGBA, CL_UNSIGNED_INT8};
            break;
        default:
            // No image layout: refused rather than reported as success with nothing written.
            return NEB_NOT_SUPPORTED_ON_PLATFORM;
    }
    NEB_CHECK_CONDITION(out != nullptr, NEB_INVALID_PARAM, L"NEBPictureBufferImpl",
                        L"NEBPictureFormatToCLImageFormat() - Invalid Param");
    *out = layout;
    return NEB_OK;
}

// ---- component description ----------------------------------------------------------------

NEBPictureFormatsDescription::NEBPictureFormatsDescription() {
    // The explicit parameter type makes each nested brace list below a list of Comp. Each entry is
    // a component and its size in bytes; planes are listed in memory order and components in byte
    // order, and FindComponent derives its answers from both orders.
    const auto plane = [](std::initializer_list<Comp> comps) { return Plane(comps); };
    m_Description[NEBPF_BGRA] = {plane({{NEBCOMP_B, 1}, {NEBCOMP_G, 1}, {NEBCOMP_R, 1}, {NEBCOMP_A, 1}})};
    m_Description[NEBPF_RGB] = {plane({{NEBCOMP_R, 1}, {NEBCOMP_G, 1}, {NEBCOMP_B, 1}})};
    m_Description[NEBPF_NV12] = {plane({{NEBCOMP_Y, 1}}), plane({{NEBCOMP_U, 1}, {NEBCOMP_V, 1}})};
    m_Description[NEBPF_S8] = {plane({{NEBCOMP_S, 1}})};
    m_Description[NEBPF_S16] = {plane({{NEBCOMP_S, 2}})};
    m_Description[NEBPF_YUV420P] = {plane({{NEBCOMP_Y, 1}}), plane({{NEBCOMP_U, 1}}), plane({{NEBCOMP_V, 1}})};
    m_Description[NEBPF_YUV444P] = {plane({{NEBCOMP_Y, 1}}), plane({{NEBCOMP_U, 1}}), plane({{NEBCOMP_V, 1}})};
    m_Description[NEBPF_YUV444P16LE] = {plane({{NEBCOMP_Y, 2}}), plane({{NEBCOMP_U, 2}}), plane({{NEBCOMP_V, 2}})};
    // V comes before U here; this order is all that separates YV12 from YUV420P in this code.
    m_Description[NEBPF_YV12] = {plane({{NEBCOMP_Y, 1}}), plane({{NEBCOMP_V, 1}}), plane({{NEBCOMP_U, 1}})};
}

// The function-local static is built on the first call, and C++ guarantees that concurrent first
// calls construct it only once.
const NEBPictureFormatsDescription& NEBPictureFormatsDescription::Instance() {
    static const NEBPictureFormatsDescription description;
    return description;
}

namespace {
// Fills the table while the module loads, before any picture exists; afterwards it is only read.
const NEBPictureFormatsDescription& g_description_at_load = NEBPictureFormatsDescription::Instance();
}  // namespace

// Counts across all planes, so NV12 gives 1 + 2 = 3. A format without a table entry gives 0.
int32_t NEBPictureFormatsDescription::GetComponentCount(NEB_PICTURE_FORMAT format) const {
    const auto entry = m_Description.find(format);
    if (entry == m_Description.end()) return 0;
    int32_t count = 0;
    for (const Plane& plane : entry->second) count += static_cast<int32_t>(plane.size());
    return count;
}

// Components come out plane by plane in storage order, so YV12 yields Y, V, U. A format without an
// entry yields an empty list.
neb_vector<NEB_COMPONENT> NEBPictureFormatsDescription::GetComponentList(NEB_PICTURE_FORMAT format) const {
    neb_vector<NEB_COMPONENT> list;
    const auto entry = m_Description.find(format);
    if (entry == m_Description.end()) return list;
    list.reserve(GetComponentCount(format));
    for (const Plane& plane : entry->second) {
        for (const Comp& comp : plane) list.push_back(comp.component);
    }
    return list;
}

// Each output pointer may be null, and none is written when the result is false. Looking up V in
// NV12 gives plane 1, position 1, size 1.
bool NEBPictureFormatsDescription::FindComponent(NEB_PICTURE_FORMAT format, NEB_COMPONENT component,
                                                 int32_t* plane, int32_t* position, int32_t* size) const {
    const auto entry = m_Description.find(format);
    if (entry == m_Description.end()) return false;
    int32_t plane_index = 0;
    for (const Plane& components : entry->second) {
        // Restarts for each plane, because the position is a byte offset within that plane's
        // pixel, not within the whole picture.
        int32_t byte = 0;
        for (const Comp& comp : components) {
            if (comp.component == component) {
                if (plane) *plane = plane_index;
                if (position) *position = byte;
                if (size) *size = comp.size;
                return true;
            }
            // Adds sizes rather than counting components, so the position stays in bytes: for R in
            // BGRA, B and G are passed first, giving 2.
            byte += comp.size;
        }
        ++plane_index;
    }
    return false;
}

}  // namespace neb
