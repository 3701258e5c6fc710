#pragma once
// A matrix view of one component of a picture buffer in host memory: element (row, column) is
// the component's sample at that position of its plane. For a subsampled component the caller
// divides picture coordinates by the subsampling first.
//
// Construction brings the picture into host memory. It keeps no reference: the picture must
// stay alive, and in host memory, while the view is used. Construction never fails; each
// problem is traced (level 0, scope "NEBBuffer2DAccessor<T>") and raises the gated assertion
// "exp_res", and a view whose memory was not found has no element (reads give 0, reported).
#include <cstdint>

#include "framework/buffer.h"
#include "framework/picturebuffer.h"
#include "platform/error.h"
#include "platform/refptr.h"
#include "platform/trace.h"
#include "toolkit/matrix2daccessor.h"

namespace neb {

template <class T>
class NEBBuffer2DAccessor : public NEBMatrix2DAccessor<T, AddressClamp> {
public:
    NEBBuffer2DAccessor(NEBPictureBuffer* picture, NEB_COMPONENT component)
        : NEBBuffer2DAccessor(Locate(picture, component)) {}

private:
    struct View {
        int32_t width = 0;
        int32_t height = 0;
        int32_t rowStride = 0;
        int32_t pixelStride = static_cast<int32_t>(sizeof(T));
        uint8_t* base = nullptr;
    };

    explicit NEBBuffer2DAccessor(const View& view)
        : NEBMatrix2DAccessor<T, AddressClamp>(view.width, view.height, view.rowStride, view.pixelStride, view.base) {}

    static void Report(const wchar_t* message) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, L"NEBBuffer2DAccessor<T>", L"%s", message);
    }

    static View Locate(NEBPictureBuffer* picture, NEB_COMPONENT component) {
        View view;
        if (picture == nullptr) {
            Report(L"Cannot get system memory required for accessor");
            return view;
        }
        NEBRefPtr<NEBBuffer> buffer(picture);
        void* memory = nullptr;
        if (!buffer || buffer->GetMemory(NEBMT_HOST, &memory) != NEB_OK) {
            Report(L"Cannot get system memory required for accessor");
        }
        int32_t plane = 0, position = 0, size = 0;
        const bool found = picture->GetComponentLocation(component, &plane, &position, &size) == NEB_OK;
        if (!found) Report(L"Picture buffer does have requested color component");
        void* planeMemory = nullptr;
        const bool planeFound = found && picture->GetPlaneMemory(plane, &planeMemory) == NEB_OK && planeMemory;
        if (found && !planeFound) Report(L"Cannot get plane memory for accessor");
        // A component that was not found has no size either.
        if (!found || size != static_cast<int32_t>(sizeof(T))) {
            Report(L"Component size differs from requested accessor item size");
        }
        // Without the component, its plane's memory, or with samples of another size there is
        // nothing this view may read: it stays empty.
        if (!planeFound || size != static_cast<int32_t>(sizeof(T))) return view;
        view.width = picture->GetPlaneWidth(plane);
        view.height = picture->GetPlaneHeight(plane);
        view.rowStride = picture->GetPlaneHPitch(plane);
        view.pixelStride = picture->GetPlanePixelSize(plane);
        view.base = static_cast<uint8_t*>(planeMemory) + position;
        return view;
    }
};

}  // namespace neb
