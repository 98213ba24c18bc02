/*
 * The one place where the bytes of what the loader hands to the kernel are
 * looked at before anything parses them: the kernel file and every module.
 *
 * Checks are set by the features that need them, once they know they are
 * active (signature verification when the firmware enforces Secure Boot,
 * measurement when there is a TPM). With no check set, the ELF loader reads
 * only the parts of a file it needs, as it always did; with one set, it
 * reads the whole file into memory, passes it here and loads the image
 * from those very bytes, so that what was checked is what runs.
 */
#ifndef KAVRO_BOOT_LOAD_CHECK_H
#define KAVRO_BOOT_LOAD_CHECK_H

#include <support/status.h>
#include <support/types.h>

#include <stddef.h>

class Directory;
class Node;

enum loaded_file_kind {
	LOADED_KERNEL,
	LOADED_MODULE
};

struct loaded_file {
	loaded_file_kind	kind;
	// where path was looked up: a detached signature lies beside the file
	Directory*			directory;
	const char*			path;
	// the file itself (its name, its attributes)
	Node*				node;
	const uint8*		data;
	size_t				size;
};

// The checks run in this order; a file one of them refuses goes no further
// (a refused file is not measured).
enum load_check_stage {
	LOAD_CHECK_VERIFY,
	LOAD_CHECK_MEASURE,
	LOAD_CHECK_STAGES
};

// A check logs its own one-line reason when it refuses a file (negative
// status); the caller leaves a refused module out, and a refused kernel
// ends in the menu.
typedef status_code (*load_check_function)(const loaded_file& file);

// Sets (or, with null, clears) the check of one stage.
void load_check_set(load_check_stage stage, load_check_function check);
// Whether any check wants every byte of the files before they are parsed.
bool load_check_wants_bytes();
// Runs the checks on a file read whole.
status_code load_check_file(const loaded_file& file);

void load_check_reset();

#endif	// KAVRO_BOOT_LOAD_CHECK_H
