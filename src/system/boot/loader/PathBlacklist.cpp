/*
 * Frees the memory behind blacklisted paths: each entry owns its string, and the list owns its
 * entries.
 */
#include <boot/PathBlacklist.h>

#include <stdlib.h>


BlacklistedPath::BlacklistedPath()
	:
	fPath(nullptr)
{
}


BlacklistedPath::~BlacklistedPath()
{
	free(fPath);
}


PathBlacklist::PathBlacklist()
{
}


PathBlacklist::~PathBlacklist()
{
	MakeEmpty();
}


void
PathBlacklist::MakeEmpty()
{
	while (BlacklistedPath* path = fPaths.RemoveHead())
		delete path;
}
