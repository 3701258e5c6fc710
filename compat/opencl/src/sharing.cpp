// What the Direct3D 11 and DX9 media sharing have in common: images over a Direct3D object's
// pixel memory keep the object alive, and objects are acquired for OpenCL and released back.
#include <mutex>
#include <set>
#include <vector>

#include "front.h"

namespace clfront {
namespace {

class Direct3DObject final : public Backing {
public:
    explicit Direct3DObject(IUnknown* object) : object_(object) { object_->AddRef(); }
    ~Direct3DObject() override { object_->Release(); }
    Direct3DObject(const Direct3DObject&) = delete;
    Direct3DObject& operator=(const Direct3DObject&) = delete;

private:
    IUnknown* object_;
};

struct HandOverErrors {
    cl_int already_acquired;
    cl_int not_acquired;
};

HandOverErrors ErrorsOf(SharedResource::Kind kind) {
    if (kind == SharedResource::Kind::kD3D11) {
        return {CL_D3D11_RESOURCE_ALREADY_ACQUIRED_KHR, CL_D3D11_RESOURCE_NOT_ACQUIRED_KHR};
    }
    return {CL_DX9_MEDIA_SURFACE_ALREADY_ACQUIRED_KHR, CL_DX9_MEDIA_SURFACE_NOT_ACQUIRED_KHR};
}

// Serialises the check and the change of acquire states across threads.
std::mutex g_hand_over_lock;

// The shared objects behind `objects`, each once, or the error of the first that is not one.
cl_int CollectShared(SharedResource::Kind kind, cl_context context, cl_uint count, const cl_mem* objects,
                     std::vector<std::shared_ptr<SharedResource>>* shared) {
    std::set<SharedResource*> seen;
    for (cl_uint i = 0; i < count; ++i) {
        MemRecord record;
        if (objects[i] == nullptr || !FindRecord(objects[i], &record) || !record.shared ||
            record.shared->kind != kind) {
            return CL_INVALID_MEM_OBJECT;
        }
        if (record.shared->context != context) return CL_INVALID_CONTEXT;
        // Two views of one texture in one call hand the texture over twice.
        if (!seen.insert(record.shared.get()).second) return CL_INVALID_VALUE;
        shared->push_back(record.shared);
    }
    return CL_SUCCESS;
}

}  // namespace

cl_mem CreateSharedImage(cl_mem_flags flags, MemRecord image, SharedResource::Kind kind, IUnknown* object,
                         void* resource, void* shared_handle, cl_int* errcode_ret) {
    image.backing = std::make_shared<Direct3DObject>(object);
    image.shared = std::make_shared<SharedResource>();
    image.shared->kind = kind;
    image.shared->resource = resource;
    image.shared->shared_handle = shared_handle;
    image.shared->context = image.context;
    return CreateImageOver(flags, image, errcode_ret);
}

cl_int EnqueueHandOver(SharedResource::Kind kind, bool acquire, cl_command_queue queue, cl_uint count,
                       const cl_mem* objects, cl_uint wait_count, const cl_event* wait_list, cl_event* event) {
    cl_context context = nullptr;
    if (queue == nullptr ||
        clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof(context), &context, nullptr) != CL_SUCCESS) {
        return CL_INVALID_COMMAND_QUEUE;
    }
    if (kind == SharedResource::Kind::kD3D11) {
        ContextRecord record;
        if (!FindContext(context, &record) || record.d3d11_device == nullptr) return CL_INVALID_CONTEXT;
    }
    if ((count == 0) != (objects == nullptr)) return CL_INVALID_VALUE;
    if ((wait_count == 0) != (wait_list == nullptr)) return CL_INVALID_EVENT_WAIT_LIST;
    std::vector<std::shared_ptr<SharedResource>> shared;
    const cl_int collected = CollectShared(kind, context, count, objects, &shared);
    if (collected != CL_SUCCESS) return collected;

    const HandOverErrors errors = ErrorsOf(kind);
    {
        std::lock_guard<std::mutex> lock(g_hand_over_lock);
        for (const auto& s : shared) {
            if (s->acquired.load() == acquire) return acquire ? errors.already_acquired : errors.not_acquired;
        }
        for (const auto& s : shared) s->acquired = acquire;
    }

    // The hand-over is a point in the queue: commands before it are done with the bytes when it
    // completes, commands after it start from what Direct3D wrote. Both sides use the same bytes,
    // so with no events to wait for an acquire has nothing to order and a release only has to see
    // the queue's earlier commands finished; neither needs a command of its own then, which would
    // cost a round trip through the runtime's worker threads. A caller that asks for an event gets
    // one that is already complete.
    cl_event marker = nullptr;
    cl_int status = CL_SUCCESS;
    if (wait_count != 0) {
        status = clEnqueueMarkerWithWaitList(queue, wait_count, wait_list, &marker);
        if (status == CL_SUCCESS && !acquire) status = clWaitForEvents(1, &marker);
    } else {
        if (!acquire) status = clFinish(queue);
        if (status == CL_SUCCESS && event != nullptr) {
            marker = clCreateUserEvent(context, &status);
            if (status == CL_SUCCESS) status = clSetUserEventStatus(marker, CL_COMPLETE);
        }
    }
    if (status != CL_SUCCESS) {
        std::lock_guard<std::mutex> lock(g_hand_over_lock);
        for (const auto& s : shared) s->acquired = !acquire;
        if (marker != nullptr) clReleaseEvent(marker);
        return status;
    }
    if (event != nullptr) {
        *event = marker;
    } else if (marker != nullptr) {
        clReleaseEvent(marker);
    }
    return CL_SUCCESS;
}

}  // namespace clfront
