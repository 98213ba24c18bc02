/*
 * Keeps a set of paths as an owned list of growable strings. PathBlacklist finds entries by
 * comparing whole strings, so blacklisting a directory does not make Contains() true for the paths
 * below it. BlacklistedPath builds such strings component by component, and its changes go through
 * _Resize(), which sets length and terminator before the caller copies the characters in. Running
 * out of memory is reported as false and leaves the old path as it was.
 */
#include <boot/PathBlacklist.h>

#include <new>
#include <stdlib.h>
#include <string.h>


BlacklistedPath::BlacklistedPath()
	:
	fPath(nullptr),
	fLength(0),
	fCapacity(0)
{
}


BlacklistedPath::~BlacklistedPath()
{
	free(fPath);
}


// Drops one trailing slash: "a/b/" is stored as "a/b", and "/" becomes the empty path.
bool
BlacklistedPath::SetTo(const char* path)
{
	size_t length = strlen(path);
	if (length > 0 && path[length - 1] == '/')
		length--;

	if (!_Resize(length, false))
		return false;
	if (length > 0) {
		memcpy(fPath, path, length);
		fPath[length] = '\0';
	}
	return true;
}


// Appending "config/" to "home" needs 4 + 1 + 6 = 11 characters and gives "home/config"; an empty
// path gets no separator. The component must not point into this path, since resizing may move the
// buffer.
bool
BlacklistedPath::Append(const char* component)
{
	size_t componentLength = strlen(component);
	if (componentLength > 0 && component[componentLength - 1] == '/')
		componentLength--;
	if (componentLength == 0)
		return true;

	// Saved because _Resize() overwrites fLength, and the separator belongs at the old end.
	size_t oldLength = fLength;
	size_t separator = oldLength > 0 ? 1 : 0;
	if (!_Resize(oldLength + separator + componentLength, true))
		return false;

	if (separator != 0)
		fPath[oldLength] = '/';
	memcpy(fPath + oldLength + separator, component, componentLength);
	fPath[fLength] = '\0';
	return true;
}


bool
BlacklistedPath::operator==(const char* path) const
{
	return strcmp(Path(), path) == 0;
}


bool
BlacklistedPath::_Resize(size_t length, bool keepData)
{
	if (length == 0) {
		free(fPath);
		fPath = nullptr;
		fLength = 0;
		fCapacity = 0;
		return true;
	}

	// Strictly less, because the terminator needs a byte as well.
	if (length < fCapacity) {
		fLength = length;
		fPath[length] = '\0';
		return true;
	}

	// Doubling keeps repeated appends cheap. From a capacity of 32, length 40 gives 64, while
	// length 100 gives 101.
	size_t capacity = 2 * fCapacity;
	if (capacity < length + 1)
		capacity = length + 1;
	if (capacity < 32)
		capacity = 32;

	char* path;
	if (keepData && fPath != nullptr) {
		path = (char*)realloc(fPath, capacity);
		if (path == nullptr)
			return false;
	} else {
		path = (char*)malloc(capacity);
		if (path == nullptr)
			return false;
		free(fPath);
	}

	fPath = path;
	fCapacity = capacity;
	fLength = length;
	fPath[length] = '\0';
	return true;
}


PathBlacklist::PathBlacklist()
{
}


PathBlacklist::~PathBlacklist()
{
	MakeEmpty();
}


// A path that is already listed counts as success and is not added twice.
bool
PathBlacklist::Add(const char* path)
{
	if (_FindPath(path) != nullptr)
		return true;

	BlacklistedPath* blacklistedPath = new(std::nothrow) BlacklistedPath;
	// SetTo() copies the text, so the caller's string need not outlive the call.
	if (blacklistedPath == nullptr || !blacklistedPath->SetTo(path)) {
		delete blacklistedPath;
		return false;
	}

	fPaths.Insert(fPaths.First(), blacklistedPath);
	return true;
}


void
PathBlacklist::Remove(const char* path)
{
	BlacklistedPath* blacklistedPath = _FindPath(path);
	if (blacklistedPath != nullptr) {
		fPaths.Remove(blacklistedPath);
		delete blacklistedPath;
	}
}


bool
PathBlacklist::Contains(const char* path) const
{
	return _FindPath(path) != nullptr;
}


void
PathBlacklist::MakeEmpty()
{
	while (BlacklistedPath* path = fPaths.RemoveHead())
		delete path;
}


// The result still belongs to the list and is valid until it is removed.
BlacklistedPath*
PathBlacklist::_FindPath(const char* path) const
{
	for (BlacklistedPath* blacklistedPath = fPaths.First();
			blacklistedPath != nullptr;
			blacklistedPath = fPaths.GetNext(blacklistedPath)) {
		if (*blacklistedPath == path)
			return blacklistedPath;
	}
	return nullptr;
}
