// Two small kernels of one program, for the program registry's tests.

kernel void fill(global int* out, int value) {
    out[get_global_id(0)] = value;
}

kernel void add(global int* out, int value) {
    out[get_global_id(0)] += value;
}
