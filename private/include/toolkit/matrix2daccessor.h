#pragma once
// A typed two-dimensional view of a block of memory: `width` columns and `height` rows of
// elements of type T, rows `rowStride` bytes apart and columns `pixelStride` bytes apart, so
// one component of an interleaved plane (a B byte of BGRA, a U byte of NV12) can be walked like
// a matrix. The view neither owns nor keeps alive the memory it points into.
//
// Every index passes through the address policy. AddressClamp, the only policy, keeps reads and
// writes inside the view in every build: an index outside its range is reported through the
// assertion handler (not gated by the assertion switch) and moved to the nearest edge, never
// used as given. A view without rows or columns has no element: reads give 0 and writes are
// dropped, each reported.
//
// Elements are moved with memcpy, so 16-bit views may start at odd addresses.
#include <crtdbg.h>

#include <cstdint>
#include <cstring>

namespace neb {

struct AddressClamp {
    // `i` when it lies in [iMin, iMax]; otherwise reported and moved to the nearer end. An empty
    // range (iMax below iMin) gives iMin, after the report; the accessor never reads through it.
    static int32_t Address(int32_t i, int32_t iMin, int32_t iMax) {
        if (__builtin_expect(i >= iMin && i <= iMax, 1)) return i;
        return Outside(i, iMin, iMax);
    }

private:
    // Kept out of line so that the in-range path of a read loop stays small.
    [[gnu::noinline, gnu::cold]] static int32_t Outside(int32_t i, int32_t iMin, int32_t iMax) {
        compat_raise_assert("i >= iMin && i <= iMax", __FILE__, __LINE__, nullptr);
        if (i > iMax) i = iMax;
        if (i < iMin) i = iMin;
        return i;
    }
};

template <class T, class AddressPolicy>
class NEBMatrix2DAccessor {
public:
    // One element of the view, handed out by operator(); reads and writes go to the view.
    class Element {
    public:
        Element(int32_t row, int32_t col, NEBMatrix2DAccessor* accessor)
            : m_iRow(row), m_iCol(col), m_pAccessor(accessor) {}

        operator T() const {
            T value = T();
            const uint8_t* at = m_pAccessor->Address(m_iRow, m_iCol);
            if (at) std::memcpy(&value, at, sizeof(T));
            return value;
        }
        Element& operator=(T value) {
            uint8_t* at = m_pAccessor->Address(m_iRow, m_iCol);
            if (at) std::memcpy(at, &value, sizeof(T));
            return *this;
        }
        Element& operator=(const Element& other) { return *this = static_cast<T>(other); }

        int32_t m_iRow;
        int32_t m_iCol;
        NEBMatrix2DAccessor* m_pAccessor;
    };

    // Columns one element apart.
    NEBMatrix2DAccessor(int32_t width, int32_t height, int32_t rowStride, void* data)
        : NEBMatrix2DAccessor(width, height, rowStride, static_cast<int32_t>(sizeof(T)), data) {
        if (!(static_cast<uint32_t>(m_iRowStride) >= m_iWidth * sizeof(T)))
            compat_raise_assert("static_cast<neb_uint32>(m_iRowStride) >= m_iWidth * sizeof(T)", __FILE__, __LINE__,
                                nullptr);
    }
    NEBMatrix2DAccessor(int32_t width, int32_t height, int32_t rowStride, int32_t pixelStride, void* data)
        : m_iWidth(width),
          m_iHeight(height),
          m_iColMin(0),
          m_iColMax(width - 1),
          m_iRowMin(0),
          m_iRowMax(height - 1),
          m_iRowStride(rowStride),
          m_iPixelStride(pixelStride),
          m_pData(static_cast<uint8_t*>(data)) {
        if (!(static_cast<uint32_t>(m_iPixelStride) >= sizeof(T)))
            compat_raise_assert("static_cast<neb_uint32>(m_iPixelStride) >= sizeof(T)", __FILE__, __LINE__, nullptr);
    }

    Element operator()(int32_t row, int32_t col) { return Element(row, col, this); }

    int32_t GetWidth() const { return m_iWidth; }
    int32_t GetHeight() const { return m_iHeight; }

protected:
    int32_t m_iWidth;
    int32_t m_iHeight;
    int32_t m_iColMin;
    int32_t m_iColMax;
    int32_t m_iRowMin;
    int32_t m_iRowMax;
    int32_t m_iRowStride;
    int32_t m_iPixelStride;
    uint8_t* m_pData;

private:
    // The element's address after the policy; null when the view has no element at all.
    uint8_t* Address(int32_t row, int32_t col) {
        const int32_t c = AddressPolicy::Address(col, m_iColMin, m_iColMax);
        const int32_t r = AddressPolicy::Address(row, m_iRowMin, m_iRowMax);
        if (__builtin_expect(m_pData == nullptr || m_iWidth <= 0 || m_iHeight <= 0, 0)) {
            if (m_iWidth > 0 && m_iHeight > 0)  // an empty range was reported by the policy already
                compat_raise_assert("m_pData != nullptr", __FILE__, __LINE__, nullptr);
            return nullptr;
        }
        return m_pData + int64_t{r} * m_iRowStride + int64_t{c} * m_iPixelStride;
    }
};

}  // namespace neb
