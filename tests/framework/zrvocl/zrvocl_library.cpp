// Stands in for the GPU vendor's OpenCL driver library in the resource-log tests: a library of
// the driver's file name that can be loaded. Its version comes from the version table.
extern "C" __attribute__((visibility("default"))) int zrvocl_test_library() { return 1; }
