// Boxed scalar values and the static class that makes them. A value keeps its type and one of
// four representations (signed or unsigned integer, floating, truth value, text); the getters
// convert only what fits exactly.
#include <activation.h>
#include <windows.foundation.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "stand_in.h"

namespace compat_winrt {
namespace {

using namespace ABI::Windows::Foundation;

class BoxedValue : public Object<IPropertyValue> {
public:
    template <class T>
    BoxedValue(PropertyType type, T value) : m_type(type) {
        // bool has to be tested first: it is neither floating nor signed, so it would otherwise
        // land in m_unsigned, which GetBoolean does not read.
        if constexpr (std::is_same<T, bool>::value) {
            m_truth = value;
        } else if constexpr (std::is_floating_point<T>::value) {
            m_floating = value;
        } else if constexpr (std::is_signed<T>::value) {
            m_signed = value;
        } else {
            m_unsigned = value;
        }
    }
    BoxedValue(std::wstring text) : m_type(PropertyType_String), m_text(std::move(text)) {}

    HRESULT STDMETHODCALLTYPE get_Type(PropertyType* type) override {
        if (!type) return E_INVALIDARG;
        *type = m_type;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetUInt8(BYTE* value) override { return ToInteger(value); }
    HRESULT STDMETHODCALLTYPE GetInt16(INT16* value) override { return ToInteger(value); }
    HRESULT STDMETHODCALLTYPE GetUInt16(UINT16* value) override { return ToInteger(value); }
    HRESULT STDMETHODCALLTYPE GetInt32(INT32* value) override { return ToInteger(value); }
    HRESULT STDMETHODCALLTYPE GetUInt32(UINT32* value) override { return ToInteger(value); }
    HRESULT STDMETHODCALLTYPE GetInt64(INT64* value) override { return ToInteger(value); }
    HRESULT STDMETHODCALLTYPE GetUInt64(UINT64* value) override { return ToInteger(value); }
    HRESULT STDMETHODCALLTYPE GetSingle(FLOAT* value) override {
        if (!value) return E_INVALIDARG;
        // A finite double beyond the float range is refused before the narrowing cast: 1e39
        // exceeds about 3.4e38 and gives DISP_E_OVERFLOW. Infinity and NaN pass this test, since
        // float can represent both.
        if (IsFloating() && std::isfinite(m_floating) &&
            std::fabs(m_floating) > static_cast<double>(std::numeric_limits<float>::max())) {
            return DISP_E_OVERFLOW;
        }
        double wide = 0.0;
        const HRESULT hr = ToDouble(&wide);
        // On a type mismatch the caller's variable is left untouched.
        if (SUCCEEDED(hr)) *value = static_cast<float>(wide);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetDouble(double* value) override {
        if (!value) return E_INVALIDARG;
        return ToDouble(value);
    }
    HRESULT STDMETHODCALLTYPE GetBoolean(boolean* value) override {
        if (!value) return E_INVALIDARG;
        if (m_type != PropertyType_Boolean) return TYPE_E_TYPEMISMATCH;
        *value = m_truth ? 1 : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetString(HSTRING* value) override {
        if (!value) return E_INVALIDARG;
        if (m_type != PropertyType_String) return TYPE_E_TYPEMISMATCH;
        return WindowsCreateString(m_text.c_str(), static_cast<UINT32>(m_text.size()), value);
    }

private:
    std::wstring ClassName() const override { return L"Windows.Foundation.IPropertyValue"; }

    bool IsSigned() const {
        return m_type == PropertyType_Int16 || m_type == PropertyType_Int32 || m_type == PropertyType_Int64;
    }
    bool IsUnsigned() const {
        return m_type == PropertyType_UInt8 || m_type == PropertyType_UInt16 || m_type == PropertyType_UInt32 ||
               m_type == PropertyType_UInt64;
    }
    bool IsFloating() const { return m_type == PropertyType_Single || m_type == PropertyType_Double; }

    // Shared by all the integer getters, with the range taken from the target type T. A failure
    // leaves *value unwritten: DISP_E_OVERFLOW means a number that does not fit,
    // TYPE_E_TYPEMISMATCH a truth value or text.
    template <class T>
    HRESULT ToInteger(T* value) const {
        if (!value) return E_INVALIDARG;
        typedef std::numeric_limits<T> Limits;
        if (IsSigned()) {
            // Negative and non-negative values are checked apart, so that no comparison mixes
            // signed with unsigned. For a BYTE target, -1 fails because the type has no sign, and
            // 300 fails as 300 > 255; for INT16, -32768 equals the minimum and passes.
            if (m_signed < 0) {
                if (!Limits::is_signed || m_signed < static_cast<INT64>(Limits::min())) return DISP_E_OVERFLOW;
            } else if (static_cast<UINT64>(m_signed) > static_cast<UINT64>(Limits::max())) {
                return DISP_E_OVERFLOW;
            }
            *value = static_cast<T>(m_signed);
            return S_OK;
        }
        if (IsUnsigned()) {
            if (m_unsigned > static_cast<UINT64>(Limits::max())) return DISP_E_OVERFLOW;
            *value = static_cast<T>(m_unsigned);
            return S_OK;
        }
        if (IsFloating()) {
            // Whole numbers in [lowest, 2^digits) only; NaN fails every comparison.
            const double lowest = Limits::is_signed ? -std::ldexp(1.0, Limits::digits) : 0.0;
            // The upper end is exclusive because it is a power of two, which a double holds
            // exactly, whereas the largest INT64, 2^63 - 1, would round up to 2^63 and let that
            // value through. For INT16, digits is 15, so the range is -32768 up to but not
            // including 32768.
            const double end = std::ldexp(1.0, Limits::digits);
            // For a BYTE target 255.0 passes, 256.0 is out of range, and 255.5 fails because trunc
            // gives 255. The check must come before the cast, which is undefined for a value out
            // of range.
            if (!(m_floating >= lowest && m_floating < end) || std::trunc(m_floating) != m_floating) {
                return DISP_E_OVERFLOW;
            }
            *value = static_cast<T>(m_floating);
            return S_OK;
        }
        return TYPE_E_TYPEMISMATCH;
    }

    // Does not check the pointer; GetDouble tests it first and GetSingle passes a local.
    HRESULT ToDouble(double* value) const {
        if (IsSigned()) {
            *value = static_cast<double>(m_signed);
        } else if (IsUnsigned()) {
            *value = static_cast<double>(m_unsigned);
        } else if (IsFloating()) {
            *value = m_floating;
        } else {
            return TYPE_E_TYPEMISMATCH;
        }
        return S_OK;
    }

    const PropertyType m_type;
    INT64 m_signed = 0;
    UINT64 m_unsigned = 0;
    double m_floating = 0.0;
    bool m_truth = false;
    std::wstring m_text;
};

// The new object starts with one reference, which becomes the caller's. If the allocation fails,
// *result is null and the answer is E_OUTOFMEMORY.
template <class... Arguments>
HRESULT Box(IInspectable** result, Arguments&&... arguments) {
    if (!result) return E_INVALIDARG;
    *result = new (std::nothrow) BoxedValue(std::forward<Arguments>(arguments)...);
    return *result ? S_OK : E_OUTOFMEMORY;
}

class PropertyValueFactory : public StaticClassFactory<IPropertyValueStatics> {
public:
    PropertyValueFactory() : StaticClassFactory(L"Windows.Foundation.PropertyValue") {}

    HRESULT STDMETHODCALLTYPE CreateUInt8(BYTE value, IInspectable** result) override {
        return Box(result, PropertyType_UInt8, value);
    }
    HRESULT STDMETHODCALLTYPE CreateInt16(INT16 value, IInspectable** result) override {
        return Box(result, PropertyType_Int16, value);
    }
    HRESULT STDMETHODCALLTYPE CreateUInt16(UINT16 value, IInspectable** result) override {
        return Box(result, PropertyType_UInt16, value);
    }
    HRESULT STDMETHODCALLTYPE CreateInt32(INT32 value, IInspectable** result) override {
        return Box(result, PropertyType_Int32, value);
    }
    HRESULT STDMETHODCALLTYPE CreateUInt32(UINT32 value, IInspectable** result) override {
        return Box(result, PropertyType_UInt32, value);
    }
    HRESULT STDMETHODCALLTYPE CreateInt64(INT64 value, IInspectable** result) override {
        return Box(result, PropertyType_Int64, value);
    }
    HRESULT STDMETHODCALLTYPE CreateUInt64(UINT64 value, IInspectable** result) override {
        return Box(result, PropertyType_UInt64, value);
    }
    HRESULT STDMETHODCALLTYPE CreateSingle(FLOAT value, IInspectable** result) override {
        // Widened to double, which holds every float exactly, so GetSingle gives back the same
        // number.
        return Box(result, PropertyType_Single, static_cast<double>(value));
    }
    HRESULT STDMETHODCALLTYPE CreateDouble(double value, IInspectable** result) override {
        return Box(result, PropertyType_Double, value);
    }
    HRESULT STDMETHODCALLTYPE CreateBoolean(boolean value, IInspectable** result) override {
        // The comparison yields a real bool, which sends the constructor to its truth branch, and
        // turns any non-zero input into 1 on reading.
        return Box(result, PropertyType_Boolean, value != 0);
    }
    HRESULT STDMETHODCALLTYPE CreateString(HSTRING value, IInspectable** result) override {
        UINT32 length = 0;
        const wchar_t* text = WindowsGetStringRawBuffer(value, &length);
        // A null HSTRING reads as length 0 and boxes as empty text. The explicit length keeps
        // characters after an embedded zero.
        return Box(result, std::wstring(text, length));
    }
};

}  // namespace

// The factory has two faces derived from IInspectable, so the cast names the one to return;
// without it the conversion would be ambiguous.
IInspectable* CreatePropertyValueFactory() {
    return static_cast<IPropertyValueStatics*>(new (std::nothrow) PropertyValueFactory);
}

}  // namespace compat_winrt
