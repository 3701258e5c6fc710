// Kernels for the compute kernel's tests: what arrives as arguments, the launch geometry, a
// required work-group size and a small kernel for the speed comparison.

typedef struct {
    uchar v[7];
} seven_bytes;

// Every argument kind, written back as longs by the first work item.
kernel void arguments(global long* out, int a, long b, float c, seven_bytes d, read_only image2d_t plane,
                      global const int* buffer) {
    if (get_global_id(0) != 0) return;
    out[0] = a;
    out[1] = b;
    out[2] = as_int(c);
    for (int i = 0; i < 7; ++i) out[3 + i] = d.v[i];
    out[10] = read_imageui(plane, (int2)(3, 2)).x;
    out[11] = buffer[5];
}

// The geometry the runtime launched, written by the first work item.
kernel void geometry(global uint* out) {
    if (get_global_id(0) != get_global_offset(0) || get_global_id(1) != get_global_offset(1)) return;
    out[0] = get_work_dim();
    for (uint i = 0; i < 3; ++i) {
        out[1 + i] = get_global_size(i);
        out[4 + i] = get_global_offset(i);
        out[7 + i] = get_local_size(i);
    }
}

__attribute__((reqd_work_group_size(4, 2, 1))) kernel void fixed(global int* out) {
    out[get_global_id(1) * get_global_size(0) + get_global_id(0)] = 1;
}

// out[i] = a * in[i] + b: four arguments, for the cost of one Execute.
kernel void scale(global int* out, global const int* in, int a, int b) {
    const size_t i = get_global_id(0);
    out[i] = a * in[i] + b;
}
