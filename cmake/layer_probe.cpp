// Compiled by the layering tests with one layer's include paths: it
// includes the one header named by VESK_PROBE_HEADER.
#define VESK_PROBE_STRING(x) #x
#define VESK_PROBE_INCLUDE(x) VESK_PROBE_STRING(x)
#include VESK_PROBE_INCLUDE(VESK_PROBE_HEADER)
