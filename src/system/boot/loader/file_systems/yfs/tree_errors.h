/*
 * Failures inside the tree code are logged with the operation and a source
 * position; the loader carries no texts for status codes, so the text is a
 * fixed one.
 */
#ifndef KAVRO_YFS_TREE_ERRORS_H
#define KAVRO_YFS_TREE_ERRORS_H

#include <stdio.h>

#define YFS_TREE_ERROR_TEXT "error message unavailable"

#define REPORT_TREE_ERROR() \
	dprintf("yfs: %s:%d: %s\n", __func__, __LINE__, YFS_TREE_ERROR_TEXT)

#define RETURN_TREE_ERROR(status) \
	do { \
		status_code _treeStatus = (status); \
		REPORT_TREE_ERROR(); \
		return _treeStatus; \
	} while (false)

#endif	// KAVRO_YFS_TREE_ERRORS_H
