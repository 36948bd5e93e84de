// A loadable library that exports no kernel table.
extern "C" __attribute__((visibility("default"))) int tavelin_not_a_kernel_table() { return 0; }
