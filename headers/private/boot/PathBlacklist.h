/* Paths of system files that the user asked to hide for this boot. */
#ifndef KAVRO_BOOT_PATH_BLACKLIST_H
#define KAVRO_BOOT_PATH_BLACKLIST_H

#include <stddef.h>
#include <util/DoublyLinkedList.h>

class BlacklistedPath : public DoublyLinkedListLinkImpl<BlacklistedPath> {
public:
	BlacklistedPath();
	~BlacklistedPath();

	// false when memory runs out
	bool SetTo(const char* path);
	bool Append(const char* component);

	// the empty string while nothing is set
	const char* Path() const { return fPath != nullptr ? fPath : ""; }
	size_t Length() const { return fLength; }

	bool operator==(const char* path) const;

private:
	bool _Resize(size_t length, bool keepData);

private:
	char*	fPath;
	size_t	fLength;
	size_t	fCapacity;
};

class PathBlacklist {
private:
	typedef DoublyLinkedList<BlacklistedPath> PathList;

public:
	class Iterator {
	public:
		explicit Iterator(const PathList* list)
			: fList(list), fNext(list->First()) {}

		bool HasNext() const { return fNext != nullptr; }
		BlacklistedPath* Next()
		{
			BlacklistedPath* path = fNext;
			if (fNext != nullptr)
				fNext = fList->GetNext(fNext);
			return path;
		}

	private:
		const PathList*		fList;
		BlacklistedPath*	fNext;
	};

	PathBlacklist();
	~PathBlacklist();

	// true also when the path is there already
	bool Add(const char* path);
	void Remove(const char* path);
	bool Contains(const char* path) const;
	void MakeEmpty();

	bool IsEmpty() const { return fPaths.IsEmpty(); }
	// the most recently added path first
	Iterator GetIterator() const { return Iterator(&fPaths); }

private:
	BlacklistedPath* _FindPath(const char* path) const;

private:
	PathList	fPaths;
};

#endif
