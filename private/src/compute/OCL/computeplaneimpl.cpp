// The OpenCL compute plane: geometry, image creation, host copies, conversions, copies and fills.
#include "compute/computeplaneimpl.h"

#include <algorithm>

#include "framework/resourcesimpl.h"
#include "platform/trace.h"

namespace neb {
namespace compute {
namespace {

const wchar_t kScope[] = L"NEBCPlaneImplOCL";

// The OpenCL channel data types follow the channel types in order from this value.
const cl_channel_type kFirstChannelDataType = CL_SNORM_INT8;

// A range test, so it relies on the plane types lying between NEBC_PLANE_Y and NEBC_PLANE_RGBA in
// the enum. A type added outside that span would be refused by CreateImage() and ToPlane().
bool IsPlaneType(NEBC_PLANE_TYPE type) { return type >= NEBC_PLANE_Y && type <= NEBC_PLANE_RGBA; }

// NEB_REPEAT counts as success here; CopyTo() uses this for the context lookup.
bool Succeeded(NEB_ERROR err) { return err == NEB_OK || err == NEB_REPEAT; }

// The channel type is added to the first OpenCL value, so the enum order must stay matched to
// OpenCL's. ReadImageGeometry() performs the reverse subtraction.
cl_image_format ImageFormat(NEBC_PLANE_TYPE type, NEBC_CHANNEL_TYPE channelType) {
    cl_image_format format;
    format.image_channel_order = NEBCPlaneChannelOrder(type);
    format.image_channel_data_type = static_cast<cl_channel_type>(kFirstChannelDataType + channelType);
    return format;
}

// Waits for a copy the plane enqueued and gives its event back.
cl_int WaitFor(cl_event event) {
    const cl_int status = clWaitForEvents(1, &event);
    clReleaseEvent(event);
    return status;
}

// A failed query gives a zeroed value instead of an error, so callers see a width, pitch or format
// of 0. T must have exactly the type OpenCL defines for the queried name, such as size_t for
// CL_IMAGE_WIDTH.
template <class T>
T ImageInfo(cl_mem image, cl_image_info name) {
    T value{};
    if (clGetImageInfo(image, name, sizeof(value), &value, nullptr) != CL_SUCCESS) return T{};
    return value;
}

}  // namespace

// YUY2 is stored as four-channel texels: one texel carries two pixels, which share their U and V.
// That is why its image is half as wide as the picture. An unknown type gives 0, and
// NEBCPlaneChannels() turns that into 0 channels.
cl_channel_order NEBCPlaneChannelOrder(NEBC_PLANE_TYPE type) {
    switch (type) {
        case NEBC_PLANE_Y:
        case NEBC_PLANE_U:
        case NEBC_PLANE_V:
            return CL_R;
        case NEBC_PLANE_UV:
            return CL_RG;
        case NEBC_PLANE_BGRA:
            return CL_BGRA;
        case NEBC_PLANE_YUY2:
        case NEBC_PLANE_RGBA:
            return CL_RGBA;
        default:
            return 0;
    }
}

// Derived from the channel order, so the two functions cannot disagree about a type. Multiplied by
// NEBCChannelBytes() it gives the bytes of one texel: BGRA with one-byte channels is 4 * 1 = 4.
int32_t NEBCPlaneChannels(NEBC_PLANE_TYPE type) {
    switch (NEBCPlaneChannelOrder(type)) {
        case CL_R:
            return 1;
        case CL_RG:
            return 2;
        case CL_BGRA:
        case CL_RGBA:
            return 4;
        default:
            return 0;
    }
}

int32_t NEBCChannelBytes(NEBC_CHANNEL_TYPE channelType) {
    switch (channelType) {
        case NEBC_SNORM_INT16:
        case NEBC_UNORM_INT16:
        case NEBC_SIGNED_INT16:
        case NEBC_UNSIGNED_INT16:
        case NEBC_HALF_FLOAT:
            return 2;
        case NEBC_SIGNED_INT32:
        case NEBC_UNSIGNED_INT32:
        case NEBC_FLOAT:
            return 4;
        default:
            // What remains inside the enum's range is taken as one byte; a value outside it gives
            // 0, which the short ToPlane() uses to refuse the channel type.
            return channelType >= NEBC_SNORM_INT8 && channelType <= NEBC_FLOAT ? 1 : 0;
    }
}

// Turns a width in pixels into the width of the image in texels. Single-channel planes are rounded
// up so that a row fills whole groups of four bytes, UV to an even count, and YUY2 is halved.
int32_t NEBCPlaneImageWidth(NEBC_PLANE_TYPE type, NEBC_CHANNEL_TYPE channelType, int32_t width) {
    switch (type) {
        case NEBC_PLANE_Y:
        case NEBC_PLANE_U:
        case NEBC_PLANE_V: {
            const int32_t bytes = NEBCChannelBytes(channelType);
            // The number of texels in four bytes: 4 for one-byte channels, 2 for two-byte ones, 1
            // for wider or unknown ones. The test for zero bytes also keeps the division valid.
            const int32_t unit = bytes > 0 && bytes < 4 ? 4 / bytes : 1;
            // Rounds up to a multiple of unit: for one-byte luma of 1366 pixels, (1366 + 3) / 4 *
            // 4 = 1368; with two-byte channels 1366 is already even and stays.
            return (width + unit - 1) / unit * unit;
        }
        case NEBC_PLANE_UV:
            return (width + 1) / 2 * 2;
        case NEBC_PLANE_BGRA:
        case NEBC_PLANE_RGBA:
            return width;
        case NEBC_PLANE_YUY2:
            // Integer division drops the last pixel of an odd width: 5 pixels give 2 texels.
            return width / 2;
        default:
            return 0;
    }
}

// ---- life ----------------------------------------------------------------------------------

NEBCPlaneImplOCL::NEBCPlaneImplOCL(NEBCDevice* device, NEBC_PLANE_TYPE type, NEBC_CHANNEL_TYPE channelType,
                                   int32_t width, int32_t height, int32_t hpitch, int32_t vpitch,
                                   const void* hostData)
    : m_pDevice(device),
      m_eType(type),
      m_eChannelType(channelType),
      m_iWidth(width),
      m_iHeight(height),
      m_iHPitch(hpitch),
      m_iVPitch(vpitch != 0 ? vpitch : height) {
    CreateImage(hostData);
}

// Wraps an existing image. The plane takes its own reference, so the caller still has to release
// the one it holds, as both ToPlane() methods do. Size, pitch and channel type come from the
// image, not from the caller.
NEBCPlaneImplOCL::NEBCPlaneImplOCL(NEBCDevice* device, NEBC_PLANE_TYPE type, cl_mem image, int32_t height,
                                   int32_t vpitch)
    : m_pDevice(device), m_hPlane(image), m_eType(type) {
    if (m_hPlane) {
        clRetainMemObject(m_hPlane);
        ReadImageGeometry();
    } else {
        nebTrace(0, kScope, L"NEBCPlaneImplOCL() no image to wrap");
    }
    // A given height replaces the image's own, which may include the extra rows of a vertical
    // pitch. For an image of 1088 rows wrapped with height 1080, later copies handle 1080 rows.
    // This must come before the next line, which falls back on m_iHeight.
    if (height != 0) m_iHeight = height;
    m_iVPitch = vpitch != 0 ? vpitch : m_iHeight;
}

// The alias buffer exists only if ToBuffer() obtained one. Both handles are references owned by
// this plane.
NEBCPlaneImplOCL::~NEBCPlaneImplOCL() {
    if (m_hPlane) clReleaseMemObject(m_hPlane);
    if (m_hAliasBuffer) clReleaseMemObject(m_hAliasBuffer);
}

// Fills the fields from the image itself. The width is in texels, so for YUY2 it is half the pixel
// width, the same unit CreateImage() leaves behind.
void NEBCPlaneImplOCL::ReadImageGeometry() {
    m_iWidth = static_cast<int32_t>(ImageInfo<size_t>(m_hPlane, CL_IMAGE_WIDTH));
    m_iHeight = static_cast<int32_t>(ImageInfo<size_t>(m_hPlane, CL_IMAGE_HEIGHT));
    m_iHPitch = static_cast<int32_t>(ImageInfo<size_t>(m_hPlane, CL_IMAGE_ROW_PITCH));
    m_iElementSize = static_cast<int32_t>(ImageInfo<size_t>(m_hPlane, CL_IMAGE_ELEMENT_SIZE));
    const cl_image_format format = ImageInfo<cl_image_format>(m_hPlane, CL_IMAGE_FORMAT);
    // Computed in 64 signed bits so that a data type below the first one turns negative and fails
    // the range test, instead of wrapping to a large number.
    const int64_t channelType = static_cast<int64_t>(format.image_channel_data_type) - kFirstChannelDataType;
    if (channelType >= NEBC_SNORM_INT8 && channelType <= NEBC_FLOAT) {
        m_eChannelType = static_cast<NEBC_CHANNEL_TYPE>(channelType);
    } else {
        nebGatedAssert("image channel data type is known", __FILE__, __LINE__);
        // An unrecognised data type still needs some value in the field; the plane goes on with
        // this one after the assertion.
        m_eChannelType = NEBC_UNSIGNED_INT32;
    }
}

// Validates the geometry, works out the image size and creates the image. m_hPlane is set only
// after success, and the pitch and element size are then read back, since the runtime may choose a
// longer row than the one asked for.
NEB_ERROR NEBCPlaneImplOCL::CreateImage(const void* hostData) {
    NEB_CHECK_CONDITION(IsPlaneType(m_eType), NEB_INVALID_PARAM, kScope,
                        L"NEBCPlaneImplOCL() invalid param: type=%d has no image", static_cast<int>(m_eType));
    NEB_CHECK_CONDITION(m_iWidth > 0 && m_iHeight > 0 && m_iVPitch > 0 && m_iHPitch >= 0, NEB_INVALID_PARAM, kScope,
                        L"NEBCPlaneImplOCL() invalid param: geometry %dx%d", m_iWidth, m_iHeight);
    const cl_image_format format = ImageFormat(m_eType, m_eChannelType);
    // The image may be wider than the plane: a luma plane of 1366 one-byte pixels gets an image of
    // 1368, while m_iWidth stays 1366 and limits the host copies.
    const int64_t imageWidth = NEBCPlaneImageWidth(m_eType, m_eChannelType, m_iWidth);
    // Bytes of a tightly packed row. For YUY2 at 1920 pixels this is 960 texels * 1 byte * 4
    // channels = 3840.
    const int64_t defaultPitch = imageWidth * NEBCChannelBytes(m_eChannelType) * NEBCPlaneChannels(m_eType);

    cl_command_queue queue = nullptr;
    cl_context context = nullptr;
    cl_device_id device = nullptr;
    // The queue's result is kept and checked last. The context check in the next statement returns
    // when there is no device, so the lines after it can use m_pDevice directly.
    const NEB_ERROR queueResult = m_pDevice ? m_pDevice->GetNativeQueue(&queue) : NEB_NOT_INITIALIZED;
    NEB_CHECK_RESULT(m_pDevice ? m_pDevice->GetNativeContext(&context) : NEB_NOT_INITIALIZED, kScope,
                     L"GetNativeContext() failed");
    NEB_CHECK_RESULT(m_pDevice->GetNativeDevice(&device), kScope, L"GetNativeDevice() failed");
    NEB_CHECK_RESULT(queueResult, kScope, L"GetNativeQueue() failed");

    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = static_cast<size_t>(imageWidth);
    // The image holds the padding rows too: a height of 1080 with a vpitch of 1088 gives 1088
    // rows. A vpitch smaller than the height does not shrink it.
    desc.image_height = static_cast<size_t>(std::max(m_iHeight, m_iVPitch));
    // OpenCL accepts a row pitch only along with host data and wants 0 otherwise. For a plane
    // without data a requested m_iHPitch thus has no effect, and it is overwritten below by the
    // real one.
    if (hostData) desc.image_row_pitch = static_cast<size_t>(m_iHPitch != 0 ? m_iHPitch : defaultPitch);
    cl_mem image = nullptr;
    NEB_CHECK_RESULT(NEBResourcesImpl::CreateCLImage(m_pDevice->GetOpenCLImageFunctions(), context, device, queue,
                                                     CL_MEM_READ_WRITE, &format, &desc, nullptr,
                                                     const_cast<void*>(hostData), &image),
                     kScope, L"CreateCLImage() failed");
    m_hPlane = image;
    m_iHPitch = static_cast<int32_t>(ImageInfo<size_t>(m_hPlane, CL_IMAGE_ROW_PITCH));
    m_iElementSize = static_cast<int32_t>(ImageInfo<size_t>(m_hPlane, CL_IMAGE_ELEMENT_SIZE));
    // From here on m_iWidth counts texels, as the regions passed to OpenCL do. This comes after
    // the image width was computed from pixels; halving earlier would halve twice.
    if (m_eType == NEBC_PLANE_YUY2) m_iWidth /= 2;
    return NEB_OK;
}

// ---- helpers -------------------------------------------------------------------------------

cl_command_queue NEBCPlaneImplOCL::Queue() {
    cl_command_queue queue = nullptr;
    if (m_pDevice) m_pDevice->GetNativeQueue(&queue);
    return queue;
}

// Returns the buffer an image was created over, or null if it has memory of its own. ToBuffer(),
// FromBuffer() and the longer ToPlane() choose between sharing and copying by this answer.
cl_mem NEBCPlaneImplOCL::ImageBuffer() {
    cl_mem buffer = nullptr;
    if (clGetImageInfo(m_hPlane, CL_IMAGE_BUFFER, sizeof(buffer), &buffer, nullptr) != CL_SUCCESS) return nullptr;
    return buffer;
}

// Null when the extension functions are missing or not enabled. Callers then take the path through
// standard OpenCL, so null is a normal answer and not an error.
clConvertImageZRV_fn NEBCPlaneImplOCL::ConvertFunction() {
    const NEBOpenCLImageFunctions* functions = m_pDevice ? m_pDevice->GetOpenCLImageFunctions() : nullptr;
    return functions && functions->enabled ? functions->clConvertImageZRV : nullptr;
}

clCreateBufferFromImageZRV_fn NEBCPlaneImplOCL::BufferFunction() {
    const NEBOpenCLImageFunctions* functions = m_pDevice ? m_pDevice->GetOpenCLImageFunctions() : nullptr;
    return functions && functions->enabled ? functions->clCreateBufferFromImageZRV : nullptr;
}

// Lends the handle without adding a reference. Null means the image was never created or wrapped,
// and callers are expected to test for it.
void* NEBCPlaneImplOCL::GetNative() {
    if (!m_hPlane) nebTrace(0, kScope, L"GetNative() m_hPlane==NULL");
    return m_hPlane;
}

// ---- host copies ---------------------------------------------------------------------------

NEB_ERROR NEBCPlaneImplOCL::CopyToSystemMemory(uint32_t dataSize, void* data) {
    NEB_CHECK_CONDITION(data != nullptr, NEB_INVALID_PARAM, kScope, L"CopyToSystemMemory() invalid param: data==NULL");
    // The product is formed in 64 bits, so a large pitch and height cannot wrap to a small number
    // and let a short block through. A pitch of 1408 and 768 rows need 1081344 bytes.
    NEB_CHECK_CONDITION(dataSize >= static_cast<int64_t>(m_iHPitch) * m_iHeight, NEB_INVALID_PARAM, kScope,
                        L"CopyToSystemMemory() invalid param: dataSize too small");
    NEB_CHECK_CONDITION(m_hPlane != nullptr, NEB_NOT_ALLOCATED, kScope, L"CopyToSystemMemory() m_hPlane==NULL");
    cl_command_queue queue = Queue();
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {static_cast<size_t>(m_iWidth), static_cast<size_t>(m_iHeight), 1};
    // CL_TRUE makes the read blocking: the pixels are in data when the call returns.
    NEB_CHECK_OPENCL(clEnqueueReadImage(queue, m_hPlane, CL_TRUE, origin, region, static_cast<size_t>(m_iHPitch), 0,
                                        data, 0, nullptr, nullptr),
                     kScope, L"\tCopyToSystemMemory() clEnqueueReadImage() failed");
    m_pDevice->Finish();
    clFinish(queue);
    return NEB_OK;
}

// The mirror of CopyToSystemMemory(): data must be laid out with rows m_iHPitch bytes apart, even
// if its own rows would be shorter. The write is blocking, so the caller may reuse data
// afterwards.
NEB_ERROR NEBCPlaneImplOCL::CopyFromSystemMemory(uint32_t dataSize, const void* data) {
    NEB_CHECK_CONDITION(data != nullptr, NEB_INVALID_PARAM, kScope,
                        L"CopyFromSystemMemory() invalid param: data==NULL");
    NEB_CHECK_CONDITION(dataSize >= static_cast<int64_t>(m_iHPitch) * m_iHeight, NEB_INVALID_PARAM, kScope,
                        L"CopyFromSystemMemory() invalid param: dataSize too small");
    NEB_CHECK_CONDITION(m_hPlane != nullptr, NEB_NOT_ALLOCATED, kScope, L"CopyFromSystemMemory() m_hPlane==NULL");
    cl_command_queue queue = Queue();
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {static_cast<size_t>(m_iWidth), static_cast<size_t>(m_iHeight), 1};
    NEB_CHECK_OPENCL(clEnqueueWriteImage(queue, m_hPlane, CL_TRUE, origin, region, static_cast<size_t>(m_iHPitch), 0,
                                         data, 0, nullptr, nullptr),
                     kScope, L"\tCopyFromSystemMemory() clEnqueueWriteImage() failed");
    m_pDevice->Finish();
    clFinish(queue);
    return NEB_OK;
}

// ---- conversions ---------------------------------------------------------------------------

NEB_ERROR NEBCPlaneImplOCL::ToBuffer(NEBCBuffer** buffer) {
    NEB_CHECK_CONDITION(buffer != nullptr, NEB_INVALID_PARAM, kScope, L"AsBuffer() invalid param: buffer==NULL");
    NEB_CHECK_CONDITION(m_hPlane != nullptr, NEB_NOT_ALLOCATED, kScope, L"ToBuffer() m_hPlane==NULL");
    cl_mem shared = ImageBuffer();
    if (!shared) shared = m_hAliasBuffer;
    if (!shared) {
        const clCreateBufferFromImageZRV_fn bufferFromImage = BufferFunction();
        if (bufferFromImage) {
            cl_device_id device = nullptr;
            cl_context context = nullptr;
            NEB_CHECK_RESULT(m_pDevice->GetNativeDevice(&device), kScope, L"GetNativeDevice() failed");
            NEB_CHECK_RESULT(m_pDevice->GetNativeContext(&context), kScope, L"GetNativeContext() failed");
            cl_int status = CL_SUCCESS;
            cl_mem alias = bufferFromImage(context, m_hPlane, &status);
            // A handle that arrives along with an error is released before the check below
            // returns, or its reference would be lost.
            if (status != CL_SUCCESS && alias) {
                clReleaseMemObject(alias);
                alias = nullptr;
            }
            // An extension call that fails ends the method; the copy is used only where the
            // extension is absent or succeeds without giving a buffer.
            NEB_CHECK_OPENCL(status, kScope, L"\tToBuffer() clCreateBufferFromImageZRV() failed");
            // Kept for the plane's lifetime, so the extension is asked only once. FromBuffer()
            // also compares against it to recognise the plane's own memory.
            m_hAliasBuffer = shared = alias;
        }
    }
    if (shared) {
        NEBRefPtr<NEBCMemoryFactory> factory = m_pDevice->GetMemoryFactory();
        NEB_CHECK_CONDITION(factory, NEB_NOT_INITIALIZED, kScope, L"ToBuffer() no memory factory");
        NEB_CHECK_RESULT(factory->CreateBufferFromNative(shared, buffer), kScope, L"ToBuffer() CreateBuffer() Failed");
        return NEB_OK;
    }
    return CopyToPitchedBuffer(buffer);
}

// Copies in two steps, because OpenCL's image-to-buffer copy writes packed rows and takes no
// pitch. The staging buffer receives the packed rows; a rectangle copy then spreads them to
// m_iHPitch. Both buffers are kept and reused, so a later call overwrites the content of the
// buffer returned before.
NEB_ERROR NEBCPlaneImplOCL::CopyToPitchedBuffer(NEBCBuffer** buffer) {
    NEBRefPtr<NEBCMemoryFactory> factory = m_pDevice->GetMemoryFactory();
    NEB_CHECK_CONDITION(factory, NEB_NOT_INITIALIZED, kScope, L"ToBuffer() no memory factory");
    const uint32_t rowBytes = static_cast<uint32_t>(m_iWidth) * static_cast<uint32_t>(m_iElementSize);
    // Sized with the padding rows, although only m_iHeight rows are copied. With 1088 padded rows
    // and a height of 1080, the last 8 rows are not written here.
    const uint32_t rows = static_cast<uint32_t>(std::max(m_iVPitch, m_iHeight));
    if (!m_pStagingBuffer && !m_pPitchedBuffer) {
        NEB_CHECK_RESULT(factory->CreateBuffer(rows * rowBytes, nullptr, &m_pStagingBuffer), kScope,
                         L"ToBuffer() CreateBuffer() Failed1");
    }
    cl_command_queue queue = Queue();
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {static_cast<size_t>(m_iWidth), static_cast<size_t>(m_iHeight), 1};
    cl_event event = nullptr;
    cl_int status = clEnqueueCopyImageToBuffer(queue, m_hPlane, static_cast<cl_mem>(m_pStagingBuffer->GetNative()),
                                               origin, region, 0, 0, nullptr, &event);
    // The event exists only if the enqueue succeeded, so the wait is skipped on error. Waiting
    // also ends the first copy before the second one reads the staging buffer.
    if (status == CL_SUCCESS) status = WaitFor(event);
    NEB_CHECK_OPENCL(status, kScope, L"\tToBuffer() OpenCL Failed on clEnqueueCopyImageToBuffer: err=%d",
                     static_cast<int>(status));
    // When rows are already as long as the pitch, the packed copy is the answer and one buffer
    // serves both roles. A row of 1366 bytes with a pitch of 1408 needs the second copy instead.
    if (rowBytes == static_cast<uint32_t>(m_iHPitch)) {
        m_pPitchedBuffer = m_pStagingBuffer;
    } else {
        if (!m_pPitchedBuffer) {
            NEB_CHECK_RESULT(factory->CreateBuffer(rows * static_cast<uint32_t>(m_iHPitch), nullptr, &m_pPitchedBuffer),
                             kScope, L"ToBuffer() CreateBuffer() Failed2");
        }
        // The first entry of a buffer rectangle is in bytes, unlike the image region above, which
        // counts texels.
        const size_t bytes[3] = {rowBytes, static_cast<size_t>(m_iHeight), 1};
        status = clEnqueueCopyBufferRect(queue, static_cast<cl_mem>(m_pStagingBuffer->GetNative()),
                                         static_cast<cl_mem>(m_pPitchedBuffer->GetNative()), origin, origin, bytes,
                                         rowBytes, 0, static_cast<size_t>(m_iHPitch), 0, 0, nullptr, &event);
        if (status == CL_SUCCESS) status = WaitFor(event);
        NEB_CHECK_OPENCL(status, kScope, L"\tToBuffer() OpenCL Failed on clEnqueueCopyBufferRect: err=%d",
                         static_cast<int>(status));
    }
    // The member keeps its own reference; this extra one belongs to the caller.
    m_pPitchedBuffer->Acquire();
    *buffer = m_pPitchedBuffer;
    return NEB_OK;
}

// Loads the plane from a buffer whose rows are pitch bytes apart; 0 means the plane's own pitch.
// This is the reverse of CopyToPitchedBuffer(): rows are packed into the staging buffer first,
// because the copy into an image also expects packed rows here.
NEB_ERROR NEBCPlaneImplOCL::FromBuffer(NEBCBuffer* buffer, int32_t pitch) {
    NEB_CHECK_CONDITION(buffer != nullptr, NEB_INVALID_PARAM, kScope, L"FromBuffer() invalid param: buffer==NULL");
    NEB_CHECK_CONDITION(pitch >= 0, NEB_INVALID_PARAM, kScope, L"FromBuffer() invalid param: pitch=%d", pitch);
    NEB_CHECK_CONDITION(m_hPlane != nullptr, NEB_NOT_ALLOCATED, kScope, L"FromBuffer() m_hPlane==NULL");
    if (pitch == 0) pitch = m_iHPitch;
    const cl_mem source = static_cast<cl_mem>(buffer->GetNative());
    const cl_mem imageBuffer = ImageBuffer();
    // A buffer over the image's own memory already holds the pixels.
    if (source != nullptr && ((source == imageBuffer && pitch == m_iHPitch) || source == m_hAliasBuffer)) {
        return NEB_OK;
    }
    // The packed row length: m_iWidth is in texels, so 684 texels of two bytes give 1368.
    const uint32_t rowBytes = static_cast<uint32_t>(m_iWidth) * static_cast<uint32_t>(m_iElementSize);
    if (!m_pStagingBuffer) {
        NEBRefPtr<NEBCMemoryFactory> factory = m_pDevice->GetMemoryFactory();
        NEB_CHECK_CONDITION(factory, NEB_NOT_INITIALIZED, kScope, L"FromBuffer() no memory factory");
        NEB_CHECK_RESULT(factory->CreateBuffer(static_cast<uint32_t>(m_iHeight) * rowBytes, nullptr, &m_pStagingBuffer),
                         kScope, L"FromBuffer() CreateBuffer() Failed");
    }
    const cl_mem staging = static_cast<cl_mem>(m_pStagingBuffer->GetNative());
    cl_command_queue queue = Queue();
    const size_t origin[3] = {0, 0, 0};
    cl_event event = nullptr;
    cl_int status = CL_SUCCESS;
    // The source can be the staging buffer itself, since ToBuffer() hands it out when the row
    // length equals the pitch. Its rows are then already in place and copying it onto itself is
    // skipped.
    if (source != staging) {
        // Takes the shorter of the two row lengths, because OpenCL refuses a rectangle wider than
        // its row pitch. With rowBytes 1368 and a pitch of 1366, 1366 bytes are copied and the
        // last two in the staging row are left as they were.
        const size_t bytes[3] = {std::min<size_t>(rowBytes, static_cast<size_t>(pitch)),
                                 static_cast<size_t>(m_iHeight), 1};
        status = clEnqueueCopyBufferRect(queue, source, staging, origin, origin, bytes, static_cast<size_t>(pitch), 0,
                                         rowBytes, 0, 0, nullptr, &event);
        if (status == CL_SUCCESS) status = WaitFor(event);
        NEB_CHECK_OPENCL(status, kScope, L"\tFromBuffer() OpenCL Failed on clEnqueueCopyBufferRect: err=%d",
                         static_cast<int>(status));
    }
    // Only m_iHeight rows are loaded; padding rows of a taller image keep their content.
    const size_t region[3] = {static_cast<size_t>(m_iWidth), static_cast<size_t>(m_iHeight), 1};
    status = clEnqueueCopyBufferToImage(queue, staging, m_hPlane, 0, origin, region, 0, nullptr, &event);
    if (status == CL_SUCCESS) status = WaitFor(event);
    NEB_CHECK_OPENCL(status, kScope, L"\tFromBuffer() OpenCL Failed on clEnqueueCopyBufferToImage: err=%d",
                     static_cast<int>(status));
    return NEB_OK;
}

// Makes a plane with a geometry chosen by the caller. Over a buffer-backed image the result shares
// the same memory, and a change in one shows in the other. Otherwise the pixels go through
// ToBuffer() and FromBuffer() into a separate plane.
NEB_ERROR NEBCPlaneImplOCL::ToPlane(NEBC_PLANE_TYPE type, NEBC_CHANNEL_TYPE channelType, int32_t width,
                                    int32_t height, int32_t hpitch, int32_t vpitch, NEBCPlane** plane) {
    NEB_CHECK_CONDITION(plane != nullptr, NEB_INVALID_PARAM, kScope, L"ToPlane() invalid param: plane==NULL");
    NEB_CHECK_CONDITION(IsPlaneType(type), NEB_INVALID_PARAM, kScope, L"ToPlane() invalid param: type=%d",
                        static_cast<int>(type));
    NEB_CHECK_CONDITION(m_hPlane != nullptr, NEB_NOT_ALLOCATED, kScope, L"ToPlane() m_hPlane==NULL");
    const cl_mem imageBuffer = ImageBuffer();
    if (imageBuffer) {
        // An image made over a buffer: another image over the same buffer shares the rows.
        cl_device_id device = nullptr;
        cl_context context = nullptr;
        NEB_CHECK_RESULT(m_pDevice->GetNativeDevice(&device), kScope, L"ToPlane() - GetNativeDevice failed");
        NEB_CHECK_RESULT(m_pDevice->GetNativeContext(&context), kScope, L"ToPlane() - GetNativeContext failed");
        const cl_image_format format = ImageFormat(type, channelType);
        cl_image_desc desc{};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        desc.image_width = static_cast<size_t>(width);
        desc.image_height = static_cast<size_t>(height);
        // OpenCL works out the pitch from the width when this is 0. A given value has to satisfy
        // the device's pitch alignment, or clCreateImage() fails and the error is returned.
        desc.image_row_pitch = static_cast<size_t>(hpitch);
        desc.buffer = imageBuffer;
        cl_int status = CL_SUCCESS;
        cl_mem image = clCreateImage(context, CL_MEM_READ_WRITE, &format, &desc, nullptr, &status);
        NEB_CHECK_OPENCL(status, kScope, L"\tToPlane() failed on clCreateImage: err=%d", static_cast<int>(status));
        NEBCPlane* made = new NEBCPlaneImplOCL(m_pDevice, type, image, height, vpitch);
        // The plane retained the image in its constructor, so the reference from clCreateImage()
        // is dropped here; keeping it would leak the image.
        clReleaseMemObject(image);
        made->Acquire();
        *plane = made;
        return NEB_OK;
    }
    NEBRefPtr<NEBCBuffer> buffer;
    NEB_CHECK_RESULT(ToBuffer(&buffer), kScope, L"ToPlane() ToBuffer() Failed");
    NEBRefPtr<NEBCMemoryFactory> factory = m_pDevice->GetMemoryFactory();
    NEBRefPtr<NEBCPlane> made;
    NEB_CHECK_RESULT(factory->CreatePlane(type, channelType, width, height, hpitch, vpitch, nullptr, &made), kScope,
                     L"ToPlane() CreatePlane() Failed");
    // If this copy fails, the smart pointer still owns the new plane and *plane is not touched.
    // Only after success is the reference detached and passed to the caller.
    NEB_CHECK_RESULT(made->FromBuffer(buffer, hpitch), kScope, L"ToPlane() FromBuffer() Failed");
    *plane = made.Detach();
    return NEB_OK;
}

// Shows the same row bytes as texels of another format, without converting any values. The
// extension gives a view over the image when it is available; otherwise a new plane is made and
// filled with the bytes, which does not follow later changes.
NEB_ERROR NEBCPlaneImplOCL::ToPlane(NEBC_PLANE_TYPE type, NEBC_CHANNEL_TYPE channelType, NEBCPlane** plane) {
    NEB_CHECK_CONDITION(plane != nullptr, NEB_INVALID_PARAM, kScope, L"ToPlane() invalid param: plane==NULL");
    NEB_CHECK_CONDITION(IsPlaneType(type), NEB_INVALID_PARAM, kScope, L"ToPlane() invalid param: type=%d",
                        static_cast<int>(type));
    // Bytes of one new texel: UV with one-byte channels is 1 * 2 = 2. The check that follows keeps
    // zero out of the divisions further down.
    const int32_t newElementSize = NEBCChannelBytes(channelType) * NEBCPlaneChannels(type);
    NEB_CHECK_CONDITION(newElementSize > 0, NEB_INVALID_PARAM, kScope, L"ToPlane() invalid param: channelType=%d",
                        static_cast<int>(channelType));
    NEB_CHECK_CONDITION(m_hPlane != nullptr, NEB_NOT_ALLOCATED, kScope, L"ToPlane() m_hPlane==NULL");
    const clConvertImageZRV_fn convert = ConvertFunction();
    if (convert) {
        cl_device_id device = nullptr;
        cl_context context = nullptr;
        NEB_CHECK_RESULT(m_pDevice->GetNativeDevice(&device), kScope, L"GetNativeDevice() failed");
        NEB_CHECK_RESULT(m_pDevice->GetNativeContext(&context), kScope, L"ToPlane() - GetNativeContext failed");
        const cl_image_format format = ImageFormat(type, channelType);
        cl_int status = CL_SUCCESS;
        cl_mem view = convert(context, m_hPlane, &format, &status);
        // As in ToBuffer(), a handle returned with an error is released first. An error ends the
        // call, while success without a view falls through to the copy.
        if (status != CL_SUCCESS && view) {
            clReleaseMemObject(view);
            view = nullptr;
        }
        NEB_CHECK_OPENCL(status, kScope, L"\tToPlane() clConvertImageZRV() failed");
        if (view) {
            // Height and vertical pitch are passed on because the image alone cannot tell visible
            // rows from padding rows. Width and pitch are read from the view.
            NEBCPlane* made = new NEBCPlaneImplOCL(m_pDevice, type, view, m_iHeight, m_iVPitch);
            clReleaseMemObject(view);
            made->Acquire();
            *plane = made;
            return NEB_OK;
        }
    }
    // The image's row bytes in texels of the new size, a partial last texel included: the width
    // the vendor's views get, so that both paths give the same plane (a luma plane of 1366 pixels
    // has an image row of 1368 bytes, 684 two-byte texels).
    const int32_t elementSize = m_iElementSize;
    // The width comes from the image and not from m_iWidth, which may be smaller after rounding:
    // 1368 against 1366 in the example above.
    const int32_t imageWidth = static_cast<int32_t>(ImageInfo<size_t>(m_hPlane, CL_IMAGE_WIDTH));
    int32_t width = 0;
    if (newElementSize >= elementSize) {
        const int32_t ratio = newElementSize / elementSize;
        // Larger texels: several old ones merge into one, rounding up. From one byte to two the
        // ratio is 2, and (1368 + 1) / 2 = 684.
        width = (imageWidth + ratio - 1) / ratio;
    } else {
        // Smaller texels: each old one splits. 480 four-byte texels become 480 * 4 = 1920 one-byte
        // ones.
        width = imageWidth * (elementSize / newElementSize);
    }
    NEBRefPtr<NEBCBuffer> buffer;
    NEB_CHECK_RESULT(ToBuffer(&buffer), kScope, L"ToPlane() ToBuffer() Failed");
    NEBRefPtr<NEBCMemoryFactory> factory = m_pDevice->GetMemoryFactory();
    NEBRefPtr<NEBCPlane> made;
    // The pitch is left at 0 so that the new image takes the one the runtime picks. It may differ
    // from this plane's, which FromBuffer() allows for.
    NEB_CHECK_RESULT(factory->CreatePlane(type, channelType, width, m_iHeight, 0, m_iVPitch, nullptr, &made), kScope,
                     L"ToPlane() CreatePlane() Failed");
    // m_iHPitch describes the rows in the source buffer, not those of the new plane. Passing 0
    // would make FromBuffer() read them at the new plane's pitch and could skew the picture.
    NEB_CHECK_RESULT(made->FromBuffer(buffer, m_iHPitch), kScope, L"ToPlane() FromBuffer() Failed");
    *plane = made.Detach();
    return NEB_OK;
}

// ---- copies and fills ----------------------------------------------------------------------

NEB_ERROR NEBCPlaneImplOCL::CopyTo(NEBCPlane* dest, int32_t x, int32_t y, int32_t width, int32_t height) {
    NEB_CHECK_CONDITION(dest != nullptr, NEB_INVALID_PARAM, kScope, L"CopyTo() invalid param: dest==NULL");
    NEB_CHECK_CONDITION(x >= 0 && y >= 0 && width >= 0 && height >= 0, NEB_INVALID_PARAM, kScope,
                        L"CopyTo() invalid param: rectangle");
    NEB_CHECK_CONDITION(m_hPlane != nullptr, NEB_NOT_ALLOCATED, kScope, L"CopyTo() m_hPlane==NULL");
    cl_mem target = static_cast<cl_mem>(dest->GetNative());
    NEB_CHECK_CONDITION(target != nullptr, NEB_NOT_ALLOCATED, kScope, L"CopyTo() destination has no image");
    // Zero stands for the plane's full width or height whatever x and y are, so a copy from an
    // offset should name its size.
    if (width == 0) width = m_iWidth;
    if (height == 0) height = m_iHeight;
    // OpenCL copies between images only if their formats are equal. Both formats are read from the
    // images, which also works for a destination of another class.
    const cl_image_format from = ImageInfo<cl_image_format>(m_hPlane, CL_IMAGE_FORMAT);
    const cl_image_format to = ImageInfo<cl_image_format>(target, CL_IMAGE_FORMAT);
    cl_mem view = nullptr;
    const clConvertImageZRV_fn convert = ConvertFunction();
    if ((from.image_channel_order != to.image_channel_order ||
         from.image_channel_data_type != to.image_channel_data_type) &&
        convert) {
        // The destination's bytes seen in the source's format; without such a view the copy goes
        // to the destination itself, which OpenCL refuses for different formats.
        cl_context context = nullptr;
        if (Succeeded(m_pDevice->GetNativeContext(&context))) {
            cl_int status = CL_SUCCESS;
            view = convert(context, target, &from, &status);
            // A failed view is not an error here: the handle is cleared and the copy is still
            // tried on the destination itself.
            if (status != CL_SUCCESS && view) {
                clReleaseMemObject(view);
                view = nullptr;
            }
        }
    }
    cl_command_queue queue = Queue();
    const size_t sourceOrigin[3] = {static_cast<size_t>(x), static_cast<size_t>(y), 0};
    const size_t destOrigin[3] = {0, 0, 0};
    const size_t region[3] = {static_cast<size_t>(width), static_cast<size_t>(height), 1};
    const cl_int status = clEnqueueCopyImage(queue, m_hPlane, view ? view : target, sourceOrigin, destOrigin, region,
                                             0, nullptr, nullptr);
    if (view) {
        // Submits the copy before the view is let go. OpenCL keeps a released object until queued
        // commands that use it have finished, so the release need not wait.
        clFlush(queue);
        clReleaseMemObject(view);
    }
    // Checked only after the view has been released, because the macro returns on failure and
    // would skip the release.
    NEB_CHECK_OPENCL(status, kScope, L"\tEnqueueCopyImage() failed");
    return NEB_OK;
}

// Fills a rectangle with one colour; zero sizes mean the full plane, as in CopyTo(). The colour
// must point to four components even for a one-channel plane: floats for normalised and float
// formats, 32-bit integers for the integer ones. OpenCL converts them to the image's format.
NEB_ERROR NEBCPlaneImplOCL::Fill(const void* colour, int32_t x, int32_t y, int32_t width, int32_t height) {
    NEB_CHECK_CONDITION(colour != nullptr, NEB_INVALID_PARAM, kScope, L"Fill() invalid param: colour==NULL");
    NEB_CHECK_CONDITION(x >= 0 && y >= 0 && width >= 0 && height >= 0, NEB_INVALID_PARAM, kScope,
                        L"Fill() invalid param: rectangle");
    NEB_CHECK_CONDITION(m_hPlane != nullptr, NEB_NOT_ALLOCATED, kScope, L"Fill() m_hPlane==NULL");
    if (width == 0) width = m_iWidth;
    if (height == 0) height = m_iHeight;
    const size_t origin[3] = {static_cast<size_t>(x), static_cast<size_t>(y), 0};
    const size_t region[3] = {static_cast<size_t>(width), static_cast<size_t>(height), 1};
    // The fill is only queued. It takes its place after earlier commands on the same queue if that
    // queue runs in order, and a caller that needs it done calls Finish() on the device.
    NEB_CHECK_OPENCL(clEnqueueFillImage(Queue(), m_hPlane, colour, origin, region, 0, nullptr, nullptr), kScope,
                     L"\tFill() clEnqueueFillImage() failed");
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
