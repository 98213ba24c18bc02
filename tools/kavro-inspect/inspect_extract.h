/*
 * extract PATH DEST: copies a file, a link or a whole directory tree out of
 * the image onto the host, with its links and, where the file system keeps
 * them, its permissions and modification times.
 *
 * The image is untrusted. Every name is checked before it becomes a host
 * name (no "", ".", ".." or '/'), and everything is created relative to
 * directories opened without following links, with O_EXCL and O_NOFOLLOW:
 * nothing is written outside DEST, no link the extraction made (or found)
 * is followed, and nothing already there is overwritten.
 */
#ifndef KAVRO_INSPECT_EXTRACT_H
#define KAVRO_INSPECT_EXTRACT_H

#include <support/status.h>

#include <string>

// DEST becomes the copy of PATH; an existing directory DEST receives a
// file under PATH's last name, or a directory's entries. Problems with
// single entries are reported on standard error, one line each, and the
// rest is still extracted; the answer is then a failure status and
// _reported is set.
status_code inspect_extract(const std::string& path, const std::string& dest,
	bool* _reported);

#endif
