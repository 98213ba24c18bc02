/* Paths of system files that the user asked to hide for this boot. */
#ifndef KAVRO_BOOT_PATH_BLACKLIST_H
#define KAVRO_BOOT_PATH_BLACKLIST_H

#include <util/DoublyLinkedList.h>

class BlacklistedPath : public DoublyLinkedListLinkImpl<BlacklistedPath> {
public:
	BlacklistedPath();
	~BlacklistedPath();

	const char* Path() const { return fPath; }

private:
	char*	fPath;
};

class PathBlacklist {
public:
	PathBlacklist();
	~PathBlacklist();

	bool IsEmpty() const { return fPaths.IsEmpty(); }
	void MakeEmpty();

private:
	typedef DoublyLinkedList<BlacklistedPath> PathList;

	PathList	fPaths;
};

#endif
