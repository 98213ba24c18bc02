/*
 * The package tree (metadata only; file data is read on demand through the
 * volume's heap reader), the VFS wrappers made for it on every lookup, and
 * the package settings that keep entries out of it.
 */
#ifndef KAVRO_PACKAGEFS_PACKAGE_FS_H
#define KAVRO_PACKAGEFS_PACKAGE_FS_H

#include <boot/vfs.h>
#include <package_reader/PackageContentHandler.h>
#include <package_reader/PackageFileHeapReader.h>
#include "NodeIO.h"
#include <support/Referenceable.h>
#include <util/DoublyLinkedList.h>

struct driver_parameter;

namespace PackageFS {

using VPackageKit::VKPAR::VPackageData;
using VPackageKit::VKPAR::VPrivate::PackageFileHeapReader;

class PackageDirectory;
class PackageVolume;


// The link base class holds a node's place among its siblings, so a node can be in only one
// directory's child list at a time.
class PackageNode : public DoublyLinkedListLinkImpl<PackageNode> {
public:
								PackageNode(PackageVolume* volume,
									uint32 mode);
	virtual						~PackageNode();

	// Does nothing here: a path that leads on through a file or a symlink removes nothing.
	virtual	void				RemoveEntry(const char* path);

			// Copies name and records the parent, but does not enter the node in the parent's
			// list; that takes AddChild. On V_NO_MEMORY the name stays null.
			status_code			Init(PackageDirectory* parent,
									const char* name, uint64 nodeID);

			PackageVolume*		Volume() const { return fVolume; }
			PackageDirectory*	Parent() const { return fParentDirectory; }
			const char*			Name() const { return fName; }
			size_t				NameLength() const { return fNameLength; }
			uint64				NodeID() const { return fNodeID; }
			// The constructor clears the write bits, so a mode of 0755 is kept as 0555.
			uint32				Mode() const { return fMode; }
			void				SetModifiedTime(int64 seconds,
									int64 nanoseconds);
			// permissions and modification time, for a wrapper's Stat
			void				StatDetails(node_stat_details& details) const;

protected:
			PackageVolume*		fVolume;
			// Not owned. Following it upwards ends at the root, which points to itself, not at
			// null.
			PackageDirectory*	fParentDirectory;
			char*				fName;
			size_t				fNameLength;
			uint64				fNodeID;
			uint32				fMode;
			// StatDetails leaves the time out when these seconds would overflow as microseconds.
			int64				fModifiedTimeSeconds;
			int64				fModifiedTimeNanos;
};

typedef DoublyLinkedList<PackageNode> PackageNodeList;


// Owns its children: destroying a directory destroys everything below it.
class PackageDirectory : public PackageNode {
public:
								PackageDirectory(PackageVolume* volume,
									uint32 mode);
	virtual						~PackageDirectory();

	// Takes the path one component at a time: for "a/b/c" it finds "a" and hands "b/c" to that
	// child. The last component is unlinked and deleted with its whole subtree; a component that
	// is not found ends the call without effect.
	virtual	void				RemoveEntry(const char* path);

			// Takes ownership of node. Names are not compared, so a duplicate is accepted, and
			// FindChild returns whichever comes first in the list.
			void				AddChild(PackageNode* node);
			PackageNode*		FirstChild() const { return fChildren.First(); }
			PackageNode*		NextChild(PackageNode* node) const
									{ return fChildren.GetNext(node); }
			// Exactly length bytes of name are compared, so name may be a component inside a
			// longer path and needs no NUL after it.
			PackageNode*		FindChild(const char* name, size_t length)
									const;
			bool				IsEmpty() const { return fChildren.IsEmpty(); }

			// the embedded root is its own parent and has its name
			void				InitRoot(uint64 nodeID);

private:
			PackageNodeList		fChildren;
};


class PackageFile : public PackageNode {
public:
								PackageFile(PackageVolume* volume,
									uint32 mode, const VPackageData& data);

			const VPackageData&	Data() const { return fData; }
			off_t				Size() const { return fData.Size(); }

			// the entry's "KAVRO:signature" attribute, when it has one
			void				SetSignature(const VPackageData& data);
			// Points into this node, so it is valid only as long as the node is; null until
			// SetSignature was called.
			const VPackageData*	Signature() const
									{ return fHasSignature ? &fSignature
										: nullptr; }

private:
			VPackageData		fData;
			VPackageData		fSignature;
			bool				fHasSignature;
};


class PackageSymlink : public PackageNode {
public:
								PackageSymlink(PackageVolume* volume,
									uint32 mode);
	virtual						~PackageSymlink();

			// Stores a copy, with null taken as the empty string. The old target is freed only
			// after the copy succeeded, so V_NO_MEMORY leaves it in place.
			status_code			SetLinkTarget(const char* target);
			// Null until SetLinkTarget has succeeded once.
			const char*			LinkTarget() const { return fLinkTarget; }

private:
			char*				fLinkTarget;
};


// Discards everything: the reader's messages are not shown while a package
// is mounted.
class PackageLoaderErrorOutput : public VPackageKit::VKPAR::VErrorOutput {
public:
	virtual	void				PrintErrorVarArgs(const char* format,
									va_list args);
};


// Serves as the error output of its own heap reader, which is how the reader's messages get
// discarded.
class PackageVolume : public VReferenceable, public PackageLoaderErrorOutput {
public:
								PackageVolume();
	virtual						~PackageVolume();

			// Opens the node behind fd for itself and points a clone of heapReader at it; neither
			// fd nor the reader passed in is taken over. HeapReader() is usable only after this
			// returned V_OK.
			status_code			Init(int fd,
									const PackageFileHeapReader* heapReader);

			PackageDirectory*	RootDirectory() { return &fRootDirectory; }
			// Numbers start at 1, which the constructor gives to the root; the next caller gets 2.
			uint64				NextNodeID() { return fNextNodeID++; }
			PackageFileHeapReader* HeapReader() const { return fHeapReader; }

private:
			uint64				fNextNodeID;
			// As a member it is destroyed after the destructor's body has run, so the tree goes
			// when the heap reader is already deleted. Node destructors must not use the reader.
			PackageDirectory	fRootDirectory;
			// Reads through fPackageFile, so the destructor deletes the reader before the file.
			PackageFileHeapReader* fHeapReader;
			NodeIO*				fPackageFile;
};


// The paths of one "Package" block's "EntryBlacklist"s, as a tree of path
// components in a hash table keyed by (parent, name).
class PackageSettingsItem {
public:
			// A top-level component has a null parent. Parents are compared by address, so an
			// entry must stay where it is while others refer to it.
			struct Entry {
				Entry*			parent;
				char*			name;
				// Set for the last component of a listed path only: "a/b" marks "b" and leaves "a"
				// as it was.
				bool			blacklisted;
				Entry*			hashNext;
			};

								PackageSettingsItem();
								~PackageSettingsItem();

	// Null when the settings cannot be read, hold no block for name, or memory runs out; otherwise
	// the caller owns the item.
	static	PackageSettingsItem* Load(::Directory* systemDirectory,
									const char* name);

			status_code			Init(const driver_parameter& parameter);

			status_code			AddEntry(const char* path, Entry*& _entry);
			// Links an entry the caller has filled in and hands it to the item. It does not look
			// for an equal one, so FindEntry has to come first.
			void				AddEntry(Entry* entry);
			Entry*				FindEntry(Entry* parent, const char* name)
									const;
			Entry*				FindEntry(Entry* parent, const char* name,
									size_t nameLength) const;

private:
			size_t				_Bucket(Entry* parent, const char* name,
									size_t nameLength) const;
			void				_Resize();

			Entry**				fTable;
			// Zero before Init, afterwards a power of two, which _Bucket's mask depends on.
			size_t				fTableSize;
			size_t				fEntryCount;
};


// VFS wrappers: one per lookup or enumeration step, each holding a
// reference to the volume.
class Directory : public ::Directory {
public:
								Directory(PackageDirectory* node);
	virtual						~Directory();

	virtual	status_code			Open(void** cookie, int mode);
	virtual	status_code			Close(void* cookie);
	virtual	status_code			GetName(char* nameBuffer,
									size_t bufferSize) const;
	virtual	int32				Type() const;
	virtual	ino_t				Inode() const;
	virtual	void				StatDetails(node_stat_details& details) const;

	// ::Node is the virtual file system's class; the tree's own nodes are PackageNodes and do not
	// derive from it.
	virtual	::Node*				LookupDontTraverse(const char* name);
	virtual	status_code			GetNextEntry(void* cookie, char* nameBuffer,
									size_t bufferSize);
	virtual	status_code			GetNextNode(void* cookie, ::Node** node);
	virtual	status_code			Rewind(void* cookie);
	virtual	bool				IsEmpty();

			PackageDirectory*	GetPackageDirectory() const
									{ return fPackageNode; }

private:
			// A plain pointer into the volume's tree; the wrapper's reference to the volume is
			// what keeps it valid.
			PackageDirectory*	fPackageNode;
};


class File : public ReadOnlyFile {
public:
								File(PackageFile* node);
	virtual						~File();

	virtual	status_code			Open(void** cookie, int mode);
	virtual	status_code			Close(void* cookie);
	virtual	ssize_t				ReadAt(void* cookie, off_t pos, void* buffer,
									size_t bufferSize);
	virtual	ssize_t				ReadAttribute(const char* name, uint32 type,
									void* buffer, size_t bufferSize);
	virtual	status_code			GetName(char* nameBuffer,
									size_t bufferSize) const;
	virtual	int32				Type() const;
	virtual	off_t				Size() const;
	virtual	ino_t				Inode() const;
	virtual	void				StatDetails(node_stat_details& details) const;

private:
			PackageFile*		fPackageNode;
};


class Symlink : public ReadOnlyLink {
public:
								Symlink(PackageSymlink* node);
	virtual						~Symlink();

	virtual	status_code			ReadLink(char* buffer, size_t bufferSize);
	virtual	status_code			GetName(char* nameBuffer,
									size_t bufferSize) const;
	virtual	int32				Type() const;
	virtual	off_t				Size() const;
	virtual	ino_t				Inode() const;
	virtual	void				StatDetails(node_stat_details& details) const;

private:
			PackageSymlink*		fPackageNode;
};


status_code create_node(PackageNode* packageNode, ::Node*& _node);

}	// namespace PackageFS

#endif
