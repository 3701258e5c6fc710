// Fetched with the other mosquito-noise kernels so that its program is built and cached, but
// no step of the filter launches it: the body is empty.
__kernel __attribute__((reqd_work_group_size(8, 32, 1))) void UCADilateAndBlendMaps(void) {}
