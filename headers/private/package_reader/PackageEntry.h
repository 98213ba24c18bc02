/* What the reader reports to a content handler. */
#ifndef KAVRO_PACKAGE_READER_PACKAGE_ENTRY_H
#define KAVRO_PACKAGE_READER_PACKAGE_ENTRY_H

#include <package_reader/PackageData.h>

namespace VPackageKit {
namespace VKPAR {

// Holds what is known about one item of a package while it is being reported, and about one
// extended attribute of such an item. An entry is created with its parent and name; the setters
// then fill in mode, times and link path one value at a time, in no fixed order. Content is set in
// place through the non-const Data() reference.
struct VPackageTime {
	int64	seconds;
	int64	nanoseconds;
};

// One file, directory or link of the TOC. The strings point into the
// reader's section buffers and live as long as the reader.
class VPackageEntry {
public:
								VPackageEntry(VPackageEntry* parent,
									const char* name);

			VPackageEntry*		Parent() const { return fParent; }
			const char*			Name() const { return fName; }
			void*				UserToken() const { return fUserToken; }
			void				SetUserToken(void* token)
									{ fUserToken = token; }

			uint32				Mode() const { return fMode; }
			// Type and permissions have no fields of their own: fMode is the only mode word here,
			// and Mode() returns it whole.
			void				SetType(uint32 type);
			void				SetPermissions(uint32 permissions);

			const VPackageTime&	AccessTime() const { return fAccessTime; }
			const VPackageTime&	ModifiedTime() const
									{ return fModifiedTime; }
			const VPackageTime&	CreationTime() const
									{ return fCreationTime; }
			// Touches the whole seconds only, so it can come before or after the nanoseconds
			// setter. The unsigned argument widens to int64, so 4000000000 stays positive.
			void				SetAccessTime(uint32 seconds)
									{ fAccessTime.seconds = seconds; }
			void				SetAccessTimeNanos(uint32 nanos)
									{ fAccessTime.nanoseconds = nanos; }
			void				SetModifiedTime(uint32 seconds)
									{ fModifiedTime.seconds = seconds; }
			void				SetModifiedTimeNanos(uint32 nanos)
									{ fModifiedTime.nanoseconds = nanos; }
			void				SetCreationTime(uint32 seconds)
									{ fCreationTime.seconds = seconds; }
			void				SetCreationTimeNanos(uint32 nanos)
									{ fCreationTime.nanoseconds = nanos; }

			VPackageData&		Data() { return fData; }
			const VPackageData&	Data() const { return fData; }

			const char*			SymlinkPath() const { return fSymlinkPath; }
			// Keeps the pointer and copies nothing, so the string has to outlive the entry.
			void				SetSymlinkPath(const char* path)
									{ fSymlinkPath = path; }

private:
			VPackageEntry*		fParent;
			const char*			fName;
			void*				fUserToken;
			uint32				fMode;
			VPackageTime		fAccessTime;
			VPackageTime		fModifiedTime;
			VPackageTime		fCreationTime;
			VPackageData		fData;
			const char*			fSymlinkPath;
};


class VPackageEntryAttribute {
public:
	explicit					VPackageEntryAttribute(const char* name);

			const char*			Name() const { return fName; }
			uint32				Type() const { return fType; }
			void				SetType(uint32 type) { fType = type; }
			VPackageData&		Data() { return fData; }
			const VPackageData&	Data() const { return fData; }

private:
			const char*			fName;
			uint32				fType;
			VPackageData		fData;
};

}	// namespace VKPAR
}	// namespace VPackageKit

#endif
