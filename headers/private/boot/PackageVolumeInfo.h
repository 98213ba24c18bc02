/*
 * The activation states of a packaged volume: the current one (the packages
 * directory and its "administrative/activated-packages") and the older ones
 * kept as "administrative/state_<time stamp>" directories.
 */
#ifndef KAVRO_BOOT_PACKAGE_VOLUME_INFO_H
#define KAVRO_BOOT_PACKAGE_VOLUME_INFO_H

#include <stddef.h>
#include <support/Referenceable.h>
#include <support/status.h>
#include <util/DoublyLinkedList.h>

class Directory;
struct __DIR;

class PackageVolumeState : public DoublyLinkedListLinkImpl<PackageVolumeState> {
public:
	PackageVolumeState();
	~PackageVolumeState();

	// a null name is the current state
	status_code SetTo(const char* stateName);
	void Unset();

	const char* Name() const { return fName; }
	const char* DisplayName() const;
	const char* SystemPackage() const { return fSystemPackage; }
	status_code SetSystemPackage(const char* package);

	// the package's path relative to the packages directory
	void GetPackagePath(const char* name, char* path, size_t pathSize) const;

	static bool IsNewer(const PackageVolumeState* a,
		const PackageVolumeState* b);

private:
	char*	fName;
	char*	fDisplayName;
	char*	fSystemPackage;
};

class PackageVolumeInfo : public VReferenceable {
public:
	typedef DoublyLinkedList<PackageVolumeState> StateList;

	PackageVolumeInfo();
	~PackageVolumeInfo();

	status_code SetTo(Directory* baseDirectory, const char* packagesPath);

	// newest first: the current state, then the older ones, latest first
	const StateList& States() const { return fStates; }

private:
	PackageVolumeState* _AddState(const char* stateName);
	status_code _InitState(Directory* packagesDirectory, __DIR* packagesDir,
		PackageVolumeState* state);
	status_code _ParseActivatedPackagesFile(Directory* packagesDirectory,
		PackageVolumeState* state, char* packageName,
		size_t packageNameSize);
	void _SortStates();

private:
	StateList	fStates;
};

#endif
