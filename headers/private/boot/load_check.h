/*
 * The one place where the bytes of the kernel and of each module are
 * checked and measured before anything parses them.
 */
#ifndef KAVRO_BOOT_LOAD_CHECK_H
#define KAVRO_BOOT_LOAD_CHECK_H

#include <support/status.h>
#include <support/types.h>

class Directory;
class Node;

enum loaded_file_kind { LOADED_KERNEL, LOADED_MODULE };

struct loaded_file {
	loaded_file_kind kind;
	Directory*	directory;	// the directory the path was looked up in
	const char*	path;		// as given, relative to that directory
	Node*		node;		// the file itself
	const uint8*	data;		// every byte of the file, as read
	size_t		size;
};

// Whether some check or measurement wants every byte of the kernel and of
// each module before they are parsed (Secure Boot on, a TPM present); when
// false the ELF loader reads only what it needs, as now.
bool load_check_wants_bytes();
// Called once per file, after it was read whole and before anything parses
// it. A negative status refuses the file: the module is left out, a refused
// kernel ends in the menu. The check logs its own one-line reason.
status_code load_check_file(const loaded_file& file);

#endif
