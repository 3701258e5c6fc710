// The memory the front's images live in, and the records of the objects made over it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "front.h"

namespace clfront {
namespace {

std::atomic<size_t> g_live_host_blocks{0};

// Host blocks are page aligned: PoCL accepts any alignment, but a GPU runtime would want it and
// the kernels then see rows starting on the alignment they would have there.
constexpr size_t kHostBlockAlignment = 4096;

class HostBlock final : public Backing {
public:
    explicit HostBlock(void* bytes) : bytes_(bytes) { ++g_live_host_blocks; }
    ~HostBlock() override {
        std::free(bytes_);
        --g_live_host_blocks;
    }
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;

private:
    void* bytes_;
};

std::mutex g_records_lock;
std::map<cl_mem, MemRecord>& Records() {
    static auto* records = new std::map<cl_mem, MemRecord>();  // outlives every static destructor
    return *records;
}

// Records taken out of the map whose bytes are still being let go; guarded by g_records_lock.
size_t g_records_leaving = 0;

// Told after every record that went has let go of its bytes.
std::condition_variable& RecordsLeft() {
    static auto* left = new std::condition_variable();  // outlives every static destructor
    return *left;
}

// PoCL calls this when it destroys an object (the last release, or the end of the last
// command that used it), on whichever thread dropped the last reference: the record goes, and
// with the last record over them the bytes.
void CL_CALLBACK OnMemDestroyed(cl_mem mem, void*) {
    {
        MemRecord gone;
        {
            std::lock_guard<std::mutex> lock(g_records_lock);
            auto it = Records().find(mem);
            if (it == Records().end()) return;
            gone = std::move(it->second);
            Records().erase(it);
            ++g_records_leaving;
        }
        // `gone` drops its Backing here, outside the lock: releasing a Direct3D object may call out.
    }
    {
        std::lock_guard<std::mutex> lock(g_records_lock);
        --g_records_leaving;
    }
    RecordsLeft().notify_all();
}

// Watches `mem` and records it; on failure releases it.
cl_mem Track(cl_mem mem, MemRecord record, cl_int* errcode_ret) {
    const cl_int status = clSetMemObjectDestructorCallback(mem, OnMemDestroyed, nullptr);
    if (status != CL_SUCCESS) {
        __real_clReleaseMemObject(mem);
        SetError(errcode_ret, status);
        return nullptr;
    }
    record.app_references = 1;  // the caller's, whatever the record was copied from
    std::lock_guard<std::mutex> lock(g_records_lock);
    Records()[mem] = std::move(record);
    SetError(errcode_ret, CL_SUCCESS);
    return mem;
}

size_t ChannelCount(cl_channel_order order) {
    switch (order) {
        case CL_R: case CL_A: case CL_INTENSITY: case CL_LUMINANCE: case CL_Rx: return 1;
        case CL_RG: case CL_RA: case CL_RGx: return 2;
        case CL_RGB: case CL_RGBx: return 3;
        case CL_RGBA: case CL_BGRA: case CL_ARGB: return 4;
        default: return 0;
    }
}

// A format PoCL has for the one asked for, with the same bytes per texel. It lacks the
// two-channel orders: 8-bit pairs become one 16-bit unsigned channel, 32-bit pairs four 16-bit
// unsigned channels.
cl_image_format RealFormat(const cl_image_format& asked, bool* emulated) {
    *emulated = false;
    if (asked.image_channel_order != CL_RG) return asked;
    switch (asked.image_channel_data_type) {
        case CL_UNSIGNED_INT8:
        case CL_UNORM_INT8:
            *emulated = true;
            return cl_image_format{CL_R, CL_UNSIGNED_INT16};
        case CL_UNSIGNED_INT32:
            *emulated = true;
            return cl_image_format{CL_RGBA, CL_UNSIGNED_INT16};
        default:
            return asked;
    }
}

// Records of the objects the application holds (`held`), or of those it has released entirely
// that the runtime has not destroyed yet. Needs g_records_lock.
size_t CountRecordsLocked(bool held) {
    return static_cast<size_t>(std::count_if(Records().begin(), Records().end(), [held](const auto& entry) {
        return (entry.second.app_references > 0) == held;
    }));
}

// One application reference to `mem` more or less, if the front made it; a release beyond those
// the application holds counts nothing. Returns whether the front made it.
bool CountAppReference(cl_mem mem, bool more) {
    std::lock_guard<std::mutex> lock(g_records_lock);
    auto it = Records().find(mem);
    if (it == Records().end()) return false;
    cl_uint& references = it->second.app_references;
    if (more) {
        ++references;
    } else if (references > 0) {
        --references;
    }
    return true;
}

}  // namespace

std::shared_ptr<Backing> AllocateHostBlock(size_t size, unsigned char** bytes) {
    const size_t rounded = (size + kHostBlockAlignment - 1) / kHostBlockAlignment * kHostBlockAlignment;
    if (size == 0 || rounded < size) return nullptr;
    void* block = std::aligned_alloc(kHostBlockAlignment, rounded);
    if (block == nullptr) return nullptr;
    *bytes = static_cast<unsigned char*>(block);
    return std::make_shared<HostBlock>(block);
}

bool FindRecord(cl_mem mem, MemRecord* out) {
    std::lock_guard<std::mutex> lock(g_records_lock);
    auto it = Records().find(mem);
    if (it == Records().end()) return false;
    *out = it->second;
    return true;
}

size_t ElementSize(const cl_image_format& format) {
    switch (format.image_channel_data_type) {
        case CL_UNORM_SHORT_565:
        case CL_UNORM_SHORT_555:
            return format.image_channel_order == CL_RGB || format.image_channel_order == CL_RGBx ? 2 : 0;
        case CL_UNORM_INT_101010:
            return format.image_channel_order == CL_RGB || format.image_channel_order == CL_RGBx ? 4 : 0;
        default:
            break;
    }
    size_t channel = 0;
    switch (format.image_channel_data_type) {
        case CL_SNORM_INT8: case CL_UNORM_INT8: case CL_SIGNED_INT8: case CL_UNSIGNED_INT8: channel = 1; break;
        case CL_SNORM_INT16: case CL_UNORM_INT16: case CL_SIGNED_INT16: case CL_UNSIGNED_INT16:
        case CL_HALF_FLOAT: channel = 2; break;
        case CL_SIGNED_INT32: case CL_UNSIGNED_INT32: case CL_FLOAT: channel = 4; break;
        default: return 0;
    }
    const cl_channel_order order = format.image_channel_order;
    // Three-channel orders only exist with the packed types above.
    if (order == CL_RGB || order == CL_RGBx) return 0;
    return channel * ChannelCount(order);
}

cl_mem CreateImageOver(cl_mem_flags flags, const MemRecord& spec, cl_int* errcode_ret) {
    MemRecord record = spec;
    record.is_buffer = false;
    const cl_image_format real = RealFormat(spec.format, &record.emulated);
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = spec.width;
    desc.image_height = spec.height;
    desc.image_row_pitch = spec.row_pitch;
    const cl_mem_flags host_flags = CL_MEM_USE_HOST_PTR | CL_MEM_COPY_HOST_PTR | CL_MEM_ALLOC_HOST_PTR;
    cl_int status = CL_SUCCESS;
    cl_mem image = __real_clCreateImage(spec.context, (flags & ~host_flags) | CL_MEM_USE_HOST_PTR, &real, &desc,
                                        spec.bytes, &status);
    if (image == nullptr) {
        SetError(errcode_ret, status != CL_SUCCESS ? status : CL_OUT_OF_RESOURCES);
        return nullptr;
    }
    return Track(image, std::move(record), errcode_ret);
}

cl_mem CreateBufferOver(cl_context context, unsigned char* bytes, size_t size, std::shared_ptr<Backing> backing,
                        cl_int* errcode_ret) {
    cl_int status = CL_SUCCESS;
    cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, size, bytes, &status);
    if (buffer == nullptr) {
        SetError(errcode_ret, status != CL_SUCCESS ? status : CL_OUT_OF_RESOURCES);
        return nullptr;
    }
    MemRecord record;
    record.context = context;
    record.is_buffer = true;
    record.width = size;
    record.height = 1;
    record.row_pitch = size;
    record.bytes = bytes;
    record.backing = std::move(backing);
    return Track(buffer, std::move(record), errcode_ret);
}

}  // namespace clfront

// The runtime's own references to an object (a command's, until the runtime has finished with
// it) are taken inside the runtime and never pass here, so what these count is the
// application's alone. Each counts before it calls the runtime, outside the records' lock (a
// destruction takes it): a retain racing a release on another thread then never shows a held
// object as released, and a release has counted before its object can go and its address be
// reused.
cl_int __wrap_clRetainMemObject(cl_mem mem) {
    const bool counted = clfront::CountAppReference(mem, true);
    const cl_int status = __real_clRetainMemObject(mem);
    if (status != CL_SUCCESS && counted) clfront::CountAppReference(mem, false);
    return status;
}

cl_int __wrap_clReleaseMemObject(cl_mem mem) {
    clfront::CountAppReference(mem, false);
    return __real_clReleaseMemObject(mem);
}

size_t compat_opencl_live_host_blocks() { return clfront::g_live_host_blocks.load(); }

size_t compat_opencl_live_mem_objects() {
    std::lock_guard<std::mutex> lock(clfront::g_records_lock);
    return clfront::Records().size();
}

size_t compat_opencl_held_mem_objects() {
    std::lock_guard<std::mutex> lock(clfront::g_records_lock);
    return clfront::CountRecordsLocked(true);
}

size_t compat_opencl_wait_released_mem_objects(unsigned timeout_ms) {
    std::unique_lock<std::mutex> lock(clfront::g_records_lock);
    const auto going = [] { return clfront::CountRecordsLocked(false) + clfront::g_records_leaving; };
    clfront::RecordsLeft().wait_for(lock, std::chrono::milliseconds(timeout_ms), [&going] { return going() == 0; });
    return going();
}
