#pragma once
// Stand-in for the face through which an application configures a media extension (a video
// effect) with its property set.
#include <windows.foundation.collections.h>

namespace ABI {
namespace Windows {
namespace Media {

struct IMediaExtension : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE SetProperties(Foundation::Collections::IPropertySet* configuration) = 0;
};

}  // namespace Media
}  // namespace Windows
}  // namespace ABI

COMPAT_DECLARE_UUID(ABI::Windows::Media::IMediaExtension, 0x6E1B6D3A, 0x2F0C, 0x4B8E, 0x9A, 0x51, 0x3C, 0x7E, 0x21,
                    0x4D, 0x88, 0x17);
