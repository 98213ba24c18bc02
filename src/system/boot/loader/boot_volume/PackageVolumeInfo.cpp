/*
 * Finds the activation states of a packages directory and the system package that each one boots
 * from. SetTo() sets up the nameless current state first, then collects the "state_" directories
 * below "administrative", sorts all states from newest to oldest and looks up the package of each
 * old one. The sorting has to come before that lookup, because a state's package may lie in the
 * directory of a newer state, which the lookup reaches by walking backwards through the list. The
 * info owns its states, so a pointer to one is good only as long as the info lives.
 */
#include <boot/PackageVolumeInfo.h>

#include <boot/vfs.h>
#include <errno.h>
#include <fcntl.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// the activation list is read through a buffer of this size; a longer line
// ends the search
const size_t kActivatedPackagesBufferSize = 770;
const size_t kPackageNameSize = 256;
const size_t kPackagePathSize = 1024;

// Accepts "kavro.kpar" and names such as "kavro-1.kpar", but not "kavro_extra.kpar". The length
// test comes first so that the suffix comparison cannot start before the string.
bool
is_system_package(const char* name)
{
	size_t length = strlen(name);
	return length > 5 && strcmp(name + length - 5, ".kpar") == 0
		&& (strcmp(name, "kavro.kpar") == 0
			|| strncmp(name, "kavro-", 6) == 0);
}

}	// namespace


PackageVolumeState::PackageVolumeState()
	:
	fName(nullptr),
	fDisplayName(nullptr),
	fSystemPackage(nullptr)
{
}


PackageVolumeState::~PackageVolumeState()
{
	Unset();
}


// A null name makes this the current state, with all strings left null. Otherwise
// "state_before_update" is kept as the name and shown as "before update". A failure can leave the
// name set without a display name; _AddState() deletes such a state.
status_code
PackageVolumeState::SetTo(const char* stateName)
{
	Unset();
	if (stateName == nullptr)
		return V_OK;

	fName = strdup(stateName);
	if (fName == nullptr)
		return V_NO_MEMORY;

	const char* displayName = stateName;
	if (strncmp(displayName, "state_", 6) == 0)
		displayName += 6;
	fDisplayName = strdup(displayName);
	if (fDisplayName == nullptr)
		return V_NO_MEMORY;
	for (char* c = fDisplayName; *c != '\0'; c++) {
		if (*c == '_')
			*c = ' ';
	}
	return V_OK;
}


void
PackageVolumeState::Unset()
{
	free(fName);
	free(fDisplayName);
	free(fSystemPackage);
	fName = nullptr;
	fDisplayName = nullptr;
	fSystemPackage = nullptr;
}


const char*
PackageVolumeState::DisplayName() const
{
	return fDisplayName != nullptr ? fDisplayName : "Latest version";
}


status_code
PackageVolumeState::SetSystemPackage(const char* package)
{
	// Copied before the old string is freed, so running out of memory leaves the previous package
	// in place.
	char* copy = strdup(package);
	if (copy == nullptr)
		return V_NO_MEMORY;
	free(fSystemPackage);
	fSystemPackage = copy;
	return V_OK;
}


// For "kavro.kpar" the current state gives "kavro.kpar" itself and a state "state_a" gives
// "administrative/state_a/kavro.kpar", both relative to the packages directory.
void
PackageVolumeState::GetPackagePath(const char* name, char* path,
	size_t pathSize) const
{
	if (fName == nullptr)
		strlcpy(path, name, pathSize);
	else
		snprintf(path, pathSize, "%s/%s/%s", "administrative", fName, name);
}


// A strict order: the nameless current state is newer than any named one, and equal states are not
// newer than each other. Named states compare by bytes, so their age shows only as far as the
// names sort by it.
bool
PackageVolumeState::IsNewer(const PackageVolumeState* a,
	const PackageVolumeState* b)
{
	if (b->fName == nullptr)
		return false;
	if (a->fName == nullptr)
		return true;
	return strcmp(a->fName, b->fName) > 0;
}


// #pragma mark - PackageVolumeInfo


PackageVolumeInfo::PackageVolumeInfo()
{
}


PackageVolumeInfo::~PackageVolumeInfo()
{
	while (PackageVolumeState* state = fStates.RemoveHead())
		delete state;
}


// Fails when the current state has no system package, even if old states might have one. A missing
// "administrative" directory only means that there are no old states, and an old state that cannot
// be set up is dropped.
status_code
PackageVolumeInfo::SetTo(Directory* baseDirectory, const char* packagesPath)
{
	dprintf("PackageVolumeInfo::SetTo()\n");

	DIR* packagesDir = open_directory(baseDirectory, packagesPath);
	if (packagesDir == nullptr) {
		status_code status = errno;
		dprintf("PackageVolumeInfo::SetTo(): failed to open packages "
			"directory: %s\n", strerror(status));
		return status;
	}
	// Used until the last _InitState() call, so packagesDir stays open until then.
	Directory* packagesDirectory = directory_from(packagesDir);

	PackageVolumeState* currentState = _AddState(nullptr);
	if (currentState == nullptr) {
		closedir(packagesDir);
		return V_NO_MEMORY;
	}
	status_code status = _InitState(packagesDirectory, packagesDir,
		currentState);
	if (status != V_OK) {
		dprintf("PackageVolumeInfo::SetTo(): failed to init current state: "
			"%s\n", strerror(status));
		closedir(packagesDir);
		return status;
	}

	DIR* administrativeDir = open_directory(packagesDirectory,
		"administrative");
	if (administrativeDir == nullptr) {
		dprintf("PackageVolumeInfo::SetTo(): failed to open administrative "
			"directory: %s\n", strerror(errno));
		closedir(packagesDir);
		return V_OK;
	}

	while (dirent* entry = readdir(administrativeDir)) {
		if (strncmp(entry->d_name, "state_", 6) == 0) {
			dprintf("  old state directory \"%s\"\n", entry->d_name);
			_AddState(entry->d_name);
		}
	}
	closedir(administrativeDir);

	_SortStates();

	// The nameless state sorts to the front and is set up already, so the loop starts behind it.
	PackageVolumeState* state = fStates.GetNext(fStates.First());
	while (state != nullptr) {
		// Fetched now because the state may be deleted below.
		PackageVolumeState* next = fStates.GetNext(state);
		status = _InitState(packagesDirectory, packagesDir, state);
		if (status != V_OK) {
			dprintf("PackageVolumeInfo::SetTo(): failed to init state "
				"\"%s\": %s\n", state->Name(), strerror(status));
			fStates.Remove(state);
			delete state;
		}
		state = next;
	}

	closedir(packagesDir);
	return V_OK;
}


PackageVolumeState*
PackageVolumeInfo::_AddState(const char* stateName)
{
	PackageVolumeState* state = new(std::nothrow) PackageVolumeState;
	if (state == nullptr)
		return nullptr;
	if (state->SetTo(stateName) != V_OK) {
		delete state;
		return nullptr;
	}
	fStates.Add(state);
	return state;
}


// A selection sort that keeps equal states in their order: the newest of
// the unsorted rest moves in front of it.
void
PackageVolumeInfo::_SortStates()
{
	PackageVolumeState* unsorted = fStates.First();
	while (unsorted != nullptr) {
		PackageVolumeState* newest = unsorted;
		for (PackageVolumeState* state = fStates.GetNext(unsorted);
				state != nullptr; state = fStates.GetNext(state)) {
			if (PackageVolumeState::IsNewer(state, newest))
				newest = state;
		}

		// The position advances only when its own state is the newest left. From current, a, c, b
		// the list becomes current, c, a, b and then current, c, b, a, with the position at a
		// during both moves.
		if (newest == unsorted) {
			unsorted = fStates.GetNext(unsorted);
		} else {
			fStates.Remove(newest);
			fStates.InsertBefore(unsorted, newest);
		}
	}
}


status_code
PackageVolumeInfo::_InitState(Directory* packagesDirectory, __DIR* packagesDir,
	PackageVolumeState* state)
{
	char packageName[kPackageNameSize];
	status_code status = _ParseActivatedPackagesFile(packagesDirectory, state,
		packageName, sizeof(packageName));
	if (status == V_OK) {
		// the package lies in this state's directory or in a newer one's
		char* packagePath = (char*)malloc(kPackagePathSize);
		if (packagePath == nullptr)
			return V_NO_MEMORY;
		// Goes from the state itself towards newer ones. For an old state the last candidate is
		// the current state, whose path is the bare name in the packages directory. If no
		// candidate has the file, status stays V_OK and the check at the end reports the failure.
		for (PackageVolumeState* candidate = state; candidate != nullptr;
				candidate = fStates.GetPrevious(candidate)) {
			candidate->GetPackagePath(packageName, packagePath,
				kPackagePathSize);
			struct stat st;
			if (get_stat(packagesDirectory, packagePath, st) == V_OK
				&& S_ISREG(st.st_mode)) {
				status = state->SetSystemPackage(packagePath);
				break;
			}
		}
		free(packagePath);
		if (status != V_OK)
			return status;
	} else {
		dprintf("PackageVolumeInfo::_InitState(): failed to parse "
			"activated-packages: %s\n", strerror(status));
		// An old state is worth nothing without its list. Only the current state may fall back to
		// the first system package that the packages directory happens to list.
		if (state->Name() != nullptr)
			return V_ENTRY_NOT_FOUND;

		while (dirent* entry = readdir(packagesDir)) {
			if (is_system_package(entry->d_name)) {
				status = state->SetSystemPackage(entry->d_name);
				if (status != V_OK)
					return status;
				break;
			}
		}
	}

	return state->SystemPackage() != nullptr ? V_OK : V_ENTRY_NOT_FOUND;
}


// Stores the first system package named in the state's list. A read error ends the search like the
// end of the file does, with V_ENTRY_NOT_FOUND.
status_code
PackageVolumeInfo::_ParseActivatedPackagesFile(Directory* packagesDirectory,
	PackageVolumeState* state, char* packageName, size_t packageNameSize)
{
	char path[kActivatedPackagesBufferSize];
	// the current state has no name: "administrative//activated-packages"
	snprintf(path, sizeof(path), "%s/%s/%s", "administrative",
		state->Name() != nullptr ? state->Name() : "", "activated-packages");

	int fd = open_from(packagesDirectory, path, O_RDONLY);
	if (fd < 0)
		return fd;

	struct stat st;
	if (fstat(fd, &st) < 0) {
		status_code status = errno;
		close(fd);
		return status;
	}
	if (!S_ISREG(st.st_mode)) {
		close(fd);
		return V_ENTRY_NOT_FOUND;
	}

	char* buffer = (char*)malloc(kActivatedPackagesBufferSize);
	if (buffer == nullptr) {
		close(fd);
		return V_NO_MEMORY;
	}

	status_code status = V_ENTRY_NOT_FOUND;
	size_t size = 0;
	bool done = false;
	while (!done) {
		// One byte is kept back for the terminating NUL. The check on rest below ensures that
		// there is always room to ask for at least one byte.
		ssize_t bytesRead = read(fd, buffer + size,
			kActivatedPackagesBufferSize - 1 - size);
		if (bytesRead <= 0)
			break;
		size += bytesRead;
		buffer[size] = '\0';

		// every complete line; a last line without its line feed waits for
		// the next read and is never seen at the end of the file
		char* line = buffer;
		while (char* lineEnd = (char*)memchr(line, '\n',
				buffer + size - line)) {
			*lineEnd = '\0';
			if (is_system_package(line)) {
				status = strlcpy(packageName, line, packageNameSize)
						>= packageNameSize
					? V_NAME_TOO_LONG : V_OK;
				done = true;
				break;
			}
			line = lineEnd + 1;
		}
		if (done)
			break;

		// Moves the unfinished line to the front. If a read ends in "kav", rest is 3 and the next
		// read continues at offset 3, so "ro.kpar" and its line feed complete the name.
		size_t rest = buffer + size - line;
		if (rest >= kActivatedPackagesBufferSize - 1)
			break;
		memmove(buffer, line, rest);
		size = rest;
	}

	free(buffer);
	close(fd);
	return status;
}
