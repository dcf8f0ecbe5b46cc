/* Vesk: export macro and the record types shared by every header. */
#ifndef VESK_TYPES_H
#define VESK_TYPES_H

#include <stddef.h>
#include <stdio.h>

#if defined(__GNUC__) || defined(__clang__)
#define VESK_API __attribute__((visibility("default")))
#else
#define VESK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Records defined by their own headers; declared here so that every header
   can pass them by pointer. */
typedef struct vesk_context_struct vesk_context;  /* vesk_context.h */
typedef struct vesk_node_struct vesk_node;        /* vesk_tree.h */
typedef struct vesk_handle_struct *vesk_handle;   /* vesk_handle.h */
typedef struct vesk_file_struct vesk_file;        /* vesk_file.h */

#ifdef __cplusplus
}
#endif

#endif
