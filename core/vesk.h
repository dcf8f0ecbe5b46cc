/* Vesk: reading, editing and writing CIF, imgCIF and CBF files.
 * This header declares the whole public interface, except the lexer and
 * parser beneath the read entry points (vesk_stx.h), whose token codes
 * would clash with the caller's own names. */
#ifndef VESK_H
#define VESK_H

#include "vesk_types.h"
#include "vesk_alloc.h"
#include "vesk_string.h"
#include "vesk_context.h"
#include "vesk_flags.h"
#include "vesk_tree.h"
#include "vesk_handle.h"
#include "vesk_getopt.h"
#include "md5.h"
#include "vesk_file.h"
#include "vesk_compressed_file.h"
#include "vesk_codes.h"
#include "vesk_read_mime.h"
#include "vesk_read_binary.h"
#include "vesk_binary.h"
#include "vesk_write_binary.h"
#include "vesk_basex.h"
#include "vesk_mpint.h"
#include "vesk_compress.h"
#include "vesk_uncompressed.h"
#include "vesk_byte_offset.h"
#include "vesk_canonical.h"
#include "vesk_packed.h"
#include "vesk_predictor.h"
#include "vesk_ascii.h"
#include "vesk_write.h"
#include "vesk_ws.h"
#include "vesk_read.h"
#include "vesk_simple.h"
#include "vesk_dictionary.h"
#include "vesk_validate.h"

#endif
