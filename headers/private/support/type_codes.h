/* Four-character type codes of message fields (read as big-endian text). */
#ifndef KAVRO_SUPPORT_TYPE_CODES_H
#define KAVRO_SUPPORT_TYPE_CODES_H

#include <support/types.h>

typedef uint32 type_code;

enum {
	V_ANY_TYPE		= 0x414E5954,	// 'ANYT': matches every type, never stored
	V_BOOL_TYPE		= 0x424F4F4C,	// 'BOOL'
	V_INT8_TYPE		= 0x42595445,	// 'BYTE'
	V_INT16_TYPE	= 0x53485254,	// 'SHRT'
	V_INT32_TYPE	= 0x4C4F4E47,	// 'LONG'
	V_INT64_TYPE	= 0x4C4C4E47,	// 'LLNG'
	V_STRING_TYPE	= 0x43535452,	// 'CSTR'
	V_RAW_TYPE		= 0x52415754,	// 'RAWT'
};

#endif
