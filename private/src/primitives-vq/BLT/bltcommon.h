#pragma once
// The blit's shared toolbox: the floating-point rectangle of every crop and scaling request, the
// blit destination (a compute surface with linear buffer views of its planes), the texture
// transform that maps destination pixels onto the source, the chroma half-step deltas, the
// coefficient tables of the table-driven 4-tap scalers, and the colour record that travels with
// every request. Plain computation: nothing here keeps state between calls or takes a lock.
// Trace lines use the scope "BltCommon".
#include <cstdint>

#include "compute/computedevice.h"
#include "compute/computesurface.h"
#include "platform/error.h"
#include "platform/refptr.h"

namespace neb {

// Left, top, right, bottom in pixels of plane 0 (or fractions of the plane after NormalizeRect).
// Width and height are derived, never stored.
class NEBFloatRect {
public:
    NEBFloatRect() {}
    NEBFloatRect(float width, float height) : m_right(width), m_bottom(height) {}
    NEBFloatRect(float left, float top, float right, float bottom)
        : m_left(left), m_top(top), m_right(right), m_bottom(bottom) {}

    float GetLeft() const { return m_left; }
    float GetTop() const { return m_top; }
    float GetRight() const { return m_right; }
    float GetBottom() const { return m_bottom; }
    NEBFloatRect& SetLeft(float value) { m_left = value; return *this; }
    NEBFloatRect& SetTop(float value) { m_top = value; return *this; }
    NEBFloatRect& SetRight(float value) { m_right = value; return *this; }
    NEBFloatRect& SetBottom(float value) { m_bottom = value; return *this; }
    float GetWidth() const { return m_right - m_left; }
    float GetHeight() const { return m_bottom - m_top; }
    void Scale(float sx, float sy) {
        m_left *= sx;
        m_right *= sx;
        m_top *= sy;
        m_bottom *= sy;
    }
    // Equal widths and equal heights, compared exactly (a NaN never matches); false for null.
    bool HasSameSize(const NEBFloatRect* other) const {
        return other && GetWidth() == other->GetWidth() && GetHeight() == other->GetHeight();
    }

private:
    float m_left = 0.0f;
    float m_top = 0.0f;
    float m_right = 0.0f;
    float m_bottom = 0.0f;
};

// A rotation in degrees; the blit knows 0, 90, 180 and 270.
class BltRotationAngle {
public:
    BltRotationAngle(int32_t degrees = 0) : m_degrees(degrees) {}
    int32_t Get() const { return m_degrees; }

private:
    int32_t m_degrees;
};

// The colour standard and range of a request: -1 Auto, 0 BT601 full, 1 BT601 studio, 2 BT709
// full, 3 BT709 studio.
class BltDynamicRange {
public:
    BltDynamicRange() {}
    BltDynamicRange(int32_t value) : m_value(value) {}
    int32_t Get() const { return m_value; }
    bool IsAuto() const { return m_value == -1; }

private:
    int32_t m_value = 0;
};

// The colour adjustment of one request. Two records are equal when the five floats compare
// exactly equal (a NaN never does) and the ranges are equal or either is Auto.
struct BltColorAdjustment {
    float brightness;
    float contrast;
    float hue;
    float saturation;
    float gamma;
    BltDynamicRange dynamicRange;

    bool operator==(const BltColorAdjustment& other) const {
        return brightness == other.brightness && contrast == other.contrast && hue == other.hue &&
               saturation == other.saturation && gamma == other.gamma &&
               (dynamicRange.Get() == other.dynamicRange.Get() || dynamicRange.IsAuto() ||
                other.dynamicRange.IsAuto());
    }
    bool operator!=(const BltColorAdjustment& other) const { return !(*this == other); }
};

// {0, 1, 0, 1, 1, Auto}: what a request without a record uses.
extern const BltColorAdjustment kDefaultBltColorAdjustment;

// Divides left and right by width, top and bottom by height.
void NormalizeRect(uint32_t width, uint32_t height, NEBFloatRect* rect);

// The texture transform that maps normalised destination points onto normalised source points,
// turned by the angle: u = origin[0] + m[0][0]·x + m[0][1]·y, v = origin[1] + m[1][0]·x +
// m[1][1]·y. Another angle than 0, 90, 180 or 270 is traced and taken as 0.
void Rotate(BltRotationAngle angle, const NEBFloatRect* src, const NEBFloatRect* dst, float origin[2],
            float matrix[2][2]);
// Normalises both rectangles in place (callers pass copies), then Rotate.
void SetupTextureTransform(uint32_t srcWidth, uint32_t srcHeight, uint32_t dstWidth, uint32_t dstHeight,
                           NEBFloatRect* srcRect, NEBFloatRect* dstRect, BltRotationAngle angle, float origin[2],
                           float matrix[2][2]);
// The half-step offsets of the chroma reads for the angle.
void AdjustDeltaUVValues(const NEBFloatRect* a, const NEBFloatRect* b, BltRotationAngle angle, float delta[2]);

// Coefficient tables of the 4-tap scalers. A row holds the four weights of one phase: for a
// sample the fraction f beyond source pixel i, tap t weighs pixel i - 1 + t.
//
// Writes rows 0 to phases/2 of a windowed-sinc table (cut-off below 1) or, for a cut-off of 1
// and 4 taps, of the cubic convolution kernel with A = -0.5 - 0.1 × sharpness.
void GenerateFilterCoefficients(int32_t taps, int32_t phases, float cutoff, float sharpness, float* out);
// 72 floats: 9 rows of 16 phases horizontally, then vertically; ratios are destination over
// source size.
void GenerateAdaptiveTables(float* out, float ratioH, float ratioV);
uint32_t GetAdaptiveTablesSize();
// 1032 floats: two identical blocks of 128 rows and the row {0, 1, 0, 0}.
void GenerateBicubicTables(float* out);
void GenerateBicubicTable(float* out, float sharpness);
uint32_t GetBicubicTablesSize();

// The Lanczos generator. Blocks of 516 floats: 128 rows, then four floats that are not written.
class LanczosFilterGenerator {
public:
    virtual ~LanczosFilterGenerator() {}

    static void GenerateLanczosTables(const NEBFloatRect* src, const NEBFloatRect* dst, float* out);
    static uint32_t GetLanczosTablesSize();
    static void GenerateLanczosTable(float* out, float cutoff);
    // The cut-off factor for a downscale ratio, from the gain table: 1 from ratio 1 up, 0.01 for
    // every ratio of 0.3 and below.
    static float LanczosCutoff(float ratio);
    static float LanczosKernel(float a, float s);
    static float Sinc(float value);
    static float LinearMap(float value, float from, float to, float low, float high);
};

inline void GenerateLanczosTables(const NEBFloatRect* src, const NEBFloatRect* dst, float* out) {
    LanczosFilterGenerator::GenerateLanczosTables(src, dst, out);
}
inline uint32_t GetLanczosTablesSize() { return LanczosFilterGenerator::GetLanczosTablesSize(); }

// The destination of a blit: a compute surface (NV12 or BGRA) and linear buffer views of its
// planes (index 0: Y or BGRA, index 1: UV), into which the kernels write rows with the plane's
// pitch. The surface accessors need a surface (after a successful Create).
class BltOutputSurface {
public:
    BltOutputSurface() {}
    BltOutputSurface(const BltOutputSurface&) = delete;
    BltOutputSurface& operator=(const BltOutputSurface&) = delete;

    // 47 for a format other than NV12 and BGRA (nothing changes); the memory factory's code when
    // the surface cannot be made; the code of a failed buffer view (its buffer stays empty).
    NEB_ERROR Create(int32_t width, int32_t height, int32_t format, int32_t channelType, compute::NEBCDevice* device,
                     int32_t hpitch, NEBInterface* surfaceProvider);
    NEBRefPtr<compute::NEBCBuffer> GetBuffer(int32_t index);
    int32_t GetFormat();
    int32_t GetPlanePitch(int32_t planeIndex);
    int32_t GetWidth();
    int32_t GetHeight();
    // The surface with one reference for the caller; with copyBack the buffers are first written
    // into the planes (a no-op where they are views). Always NEB_OK.
    NEB_ERROR ToSurface(bool copyBack, compute::NEBCSurface** out);

    NEBRefPtr<compute::NEBCBuffer> m_pOutputBuffer;
    NEBRefPtr<compute::NEBCBuffer> m_pOutputBufferUV;
    NEBRefPtr<compute::NEBCSurface> m_pSurface;

private:
    NEB_ERROR ViewPlane(compute::NEBC_PLANE_TYPE type, NEBRefPtr<compute::NEBCBuffer>& buffer,
                        const wchar_t* failure);
};

}  // namespace neb
