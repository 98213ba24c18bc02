/*
 * The loader's memory between boots: the remembered default, the system's
 * one-time choice and the boot counting of a state on trial, and what the
 * loader tells the system about the boot it made. The rules are plain
 * functions over what was read; the variables are read once per boot and
 * written only just before the hand-off (or from a menu item), so a boot
 * writes the firmware's flash at most twice.
 */
#include <boot/loader_variables.h>

#include <boot/BootVolume.h>
#include <boot/PackageVolumeInfo.h>
#include <boot/loader.h>
#include <boot/partitions.h>
#include <boot/stage2_args.h>
#include <boot/vfs.h>
#include <fcntl.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The unique GUID of a partition, when its partition table gives one.
bool
partition_unique_guid(boot::Partition* partition, uint8* guid)
{
	if (partition == nullptr || partition->origin.table != PARTITION_ORIGIN_GPT)
		return false;
	memcpy(guid, partition->origin.unique_guid, 16);
	return true;
}


// what this boot decided, for the menu and for the commit before the hand-off
struct BootState {
	loader_variables	variables;
	bool				read;
	bool				oneShotUsed;
	bool				fellBack;
	char				fellBackFrom[64];	// display name of the trial state
	uint64				bootTime;
	// what the volatile variables tell the system already: written in the
	// boot-key window for the boot that goes on unless a key changes it
	bool				told;
	loader_volume_choice toldChoice;
	uint8				toldFellBack;
};

BootState sState;


bool
terminated(const char* field, size_t size)
{
	return memchr(field, '\0', size) != nullptr;
}


bool
all_zero(const uint8* bytes, size_t size)
{
	for (size_t i = 0; i < size; i++) {
		if (bytes[i] != 0)
			return false;
	}
	return true;
}


// a state name of a choice compared with a state of the list (null: current)
bool
same_state(const char* choiceState, const char* state)
{
	if (state == nullptr)
		return choiceState[0] == '\0';
	return strcmp(choiceState, state) == 0;
}


// whether a choice names the volume and state of another (booted: as the
// loader fills it, with the partition when the volume has one)
bool
same_choice(const loader_volume_choice& choice,
	const loader_volume_choice& booted)
{
	bool sameVolume = all_zero(choice.partition, sizeof(choice.partition))
		? strcmp(choice.volume, booted.volume) == 0
		: memcmp(choice.partition, booted.partition, 16) == 0;
	return sameVolume && strcmp(choice.state, booted.state) == 0;
}


template<typename Record>
bool
read_record(const char* name, Record* record, bool (*valid)(const Record&))
{
	size_t size = sizeof(Record);
	status_code status = platform_get_loader_variable(name, record, &size);
	if (status == V_ENTRY_NOT_FOUND)
		return false;
	if (status == V_BUFFER_OVERFLOW || (status == V_OK && size != sizeof(Record))) {
		dprintf("loader variables: \"%s\" ignored: %lu bytes instead of %lu\n",
			name, (unsigned long)size, (unsigned long)sizeof(Record));
		return false;
	}
	if (status != V_OK) {
		dprintf("loader variables: \"%s\" ignored: %s\n", name,
			strerror(status));
		return false;
	}
	if (!valid(*record)) {
		dprintf("loader variables: \"%s\" ignored: damaged record\n", name);
		return false;
	}
	return true;
}


// The bootable volumes as the rules see them, with the objects behind them.
// The boot volume comes first when it is set, so that searchVolume is 0.
class VolumeTable {
public:
	~VolumeTable()
	{
		for (int32 i = 0; i < fCount; i++) {
			if (fEntries[i].info != nullptr)
				fEntries[i].info->ReleaseReference();
			free(fEntries[i].states);
			free(fEntries[i].names);
		}
		free(fEntries);
		free(fVolumes);
	}

	bool Add(Directory* root, PackageVolumeInfo* info)
	{
		if (fCount == fCapacity) {
			int32 capacity = fCapacity == 0 ? 8 : fCapacity * 2;
			Entry* entries = (Entry*)realloc(fEntries,
				capacity * sizeof(Entry));
			if (entries == nullptr)
				return false;
			fEntries = entries;
			loader_volume* volumes = (loader_volume*)realloc(fVolumes,
				capacity * sizeof(loader_volume));
			if (volumes == nullptr)
				return false;
			fVolumes = volumes;
			fCapacity = capacity;
		}

		Entry& entry = fEntries[fCount];
		entry = Entry();
		entry.root = root;
		entry.info = info;
		if (root->GetName(entry.name, sizeof(entry.name)) != V_OK)
			strlcpy(entry.name, "", sizeof(entry.name));
		entry.hasPartition = volume_partition_guid(root, entry.partition);

		int32 stateCount = 0;
		if (info != nullptr) {
			const PackageVolumeInfo::StateList& states = info->States();
			for (PackageVolumeState* state = states.First(); state != nullptr;
					state = states.GetNext(state))
				stateCount++;
			entry.states = (PackageVolumeState**)malloc(
				(stateCount + 1) * sizeof(PackageVolumeState*));
			entry.names = (const char**)malloc(
				(stateCount + 1) * sizeof(const char*));
			if (entry.states == nullptr || entry.names == nullptr) {
				free(entry.states);
				free(entry.names);
				return false;
			}
			int32 index = 0;
			for (PackageVolumeState* state = states.First(); state != nullptr;
					state = states.GetNext(state), index++) {
				entry.states[index] = state;
				entry.names[index] = state->Name();
			}
		}
		entry.stateCount = stateCount;

		loader_volume& volume = fVolumes[fCount];
		volume.partition = entry.hasPartition ? entry.partition : nullptr;
		volume.name = entry.name;
		volume.states = entry.names;
		volume.state_count = stateCount;
		fCount++;
		return true;
	}

	int32 Count() const { return fCount; }
	const loader_volume* Volumes() const { return fVolumes; }
	Directory* Root(int32 index) const { return fEntries[index].root; }
	PackageVolumeInfo* Info(int32 index) const { return fEntries[index].info; }
	PackageVolumeState* State(int32 index, int32 state) const
	{
		if (fEntries[index].info == nullptr || state < 0
			|| state >= fEntries[index].stateCount)
			return nullptr;
		return fEntries[index].states[state];
	}

	static bool volume_partition_guid(Directory* root, uint8* guid)
	{
		boot::Partition* partition;
		if (gRoot == nullptr || gRoot->GetPartitionFor(root, &partition) != V_OK)
			return false;
		return partition_unique_guid(partition, guid)
			&& !all_zero(guid, 16);
	}

private:
	struct Entry {
		Directory*				root;
		PackageVolumeInfo*		info;
		char					name[48];
		uint8					partition[16];
		bool					hasPartition;
		PackageVolumeState**	states;
		// the same states' names; freed with the states array's entry
		const char**			names;
		int32					stateCount;
	};

	Entry*			fEntries = nullptr;
	loader_volume*	fVolumes = nullptr;
	int32			fCount = 0;
	int32			fCapacity = 0;
};


// every bootable volume in gRoot, the boot volume first
void
collect_volumes(BootVolume& bootVolume, bool all, VolumeTable& table)
{
	if (bootVolume.RootDirectory() != nullptr) {
		PackageVolumeInfo* info = bootVolume.GetPackageVolumeInfo();
		if (info != nullptr)
			info->AcquireReference();
		if (!table.Add(bootVolume.RootDirectory(), info) && info != nullptr)
			info->ReleaseReference();
	}
	if (!all || gRoot == nullptr)
		return;

	void* cookie;
	if (gRoot->Open(&cookie, O_RDONLY) != V_OK)
		return;
	Node* node;
	while (gRoot->GetNextNode(cookie, &node) == V_OK) {
		// gRoot lists the volumes' root directories and keeps them
		Directory* volume = static_cast<Directory*>(node);
		if (volume == bootVolume.RootDirectory() || !is_bootable(volume))
			continue;
		PackageVolumeInfo* info = new(std::nothrow) PackageVolumeInfo;
		if (info != nullptr && info->SetTo(volume, "system/packages") != V_OK) {
			info->ReleaseReference();
			info = nullptr;
		}
		if (!table.Add(volume, info) && info != nullptr)
			info->ReleaseReference();
	}
	gRoot->Close(cookie);
}


void
fill_choice(const BootVolume& bootVolume, loader_volume_choice* choice)
{
	memset(choice, 0, sizeof(*choice));
	choice->version = LOADER_VARIABLE_RECORD_VERSION;
	if (bootVolume.RootDirectory() == nullptr)
		return;
	if (!VolumeTable::volume_partition_guid(bootVolume.RootDirectory(),
			choice->partition))
		memset(choice->partition, 0, sizeof(choice->partition));
	char name[256];
	if (bootVolume.RootDirectory()->GetName(name, sizeof(name)) == V_OK)
		strlcpy(choice->volume, name, sizeof(choice->volume));
	const char* state = bootVolume.PackagesStateName();
	if (state != nullptr)
		strlcpy(choice->state, state, sizeof(choice->state));
}


// the display form of a state directory name, as the state menu shows it
void
display_state(const char* name, char* buffer, size_t size)
{
	if (name[0] == '\0') {
		strlcpy(buffer, "Latest version", size);
		return;
	}
	if (strncmp(name, "state_", 6) == 0)
		name += 6;
	strlcpy(buffer, name, size);
	for (char* c = buffer; *c != '\0'; c++) {
		if (*c == '_')
			*c = ' ';
	}
}


// with its NUL: an empty text is a variable too
void
write_text(const char* name, const char* text)
{
	platform_set_loader_variable(name, text, strlen(text) + 1, false);
}


// The volatile variables that tell the system what booted. Each write is a
// firmware call that takes about a millisecond under emulation: what was
// told during the boot-key window and still holds is not told again.
void
tell_boot(const loader_volume_choice& booted, uint8 fellBack)
{
	if (sState.told && sState.toldFellBack == fellBack
		&& memcmp(&sState.toldChoice, &booted, sizeof(booted)) == 0)
		return;
	if (sState.told && all_zero(booted.partition, 16)) {
		// the choice told before named a partition; this one names none
		platform_set_loader_variable(LOADER_VARIABLE_BOOT_PARTITION, nullptr,
			0, false);
	}

	write_text(LOADER_VARIABLE_VERSION, KAVRO_VERSION);
	if (!all_zero(booted.partition, 16)) {
		platform_set_loader_variable(LOADER_VARIABLE_BOOT_PARTITION,
			booted.partition, sizeof(booted.partition), false);
	}
	write_text(LOADER_VARIABLE_BOOT_VOLUME, booted.volume);
	write_text(LOADER_VARIABLE_BOOT_STATE, booted.state);
	platform_set_loader_variable(LOADER_VARIABLE_FELL_BACK, &fellBack,
		sizeof(fellBack), false);
	sState.told = true;
	sState.toldChoice = booted;
	sState.toldFellBack = fellBack;
}


}	// namespace


bool
loader_volume_choice_is_valid(const loader_volume_choice& choice)
{
	return choice.version == LOADER_VARIABLE_RECORD_VERSION
		&& choice.reserved == 0
		&& terminated(choice.volume, sizeof(choice.volume))
		&& terminated(choice.state, sizeof(choice.state))
		&& (choice.volume[0] != '\0'
			|| !all_zero(choice.partition, sizeof(choice.partition)));
}


bool
loader_trial_is_valid(const loader_trial& trial)
{
	return loader_volume_choice_is_valid(trial.target);
}


bool
loader_choice_matches_volume(const loader_volume_choice& choice,
	const loader_volume& volume)
{
	if (!all_zero(choice.partition, sizeof(choice.partition))) {
		return volume.partition != nullptr
			&& memcmp(choice.partition, volume.partition, 16) == 0;
	}
	return volume.name != nullptr && strcmp(choice.volume, volume.name) == 0;
}


int32
loader_choice_state(const loader_volume_choice& choice,
	const loader_volume& volume)
{
	if (volume.state_count == 0) {
		// a volume without states boots as it is: only "the current state"
		// names it
		return choice.state[0] == '\0' ? 0 : -1;
	}
	for (int32 i = 0; i < volume.state_count; i++) {
		if (same_state(choice.state, volume.states[i]))
			return i;
	}
	return -1;
}


loader_decision
loader_decide(const loader_variables& variables,
	const loader_volume* volumes, int32 volumeCount, int32 searchVolume)
{
	loader_decision decision = { searchVolume, 0, false, false, -1 };

	// the first choice that names a volume and state that exist wins
	const loader_volume_choice* choices[2] = {
		variables.has_one_shot ? &variables.one_shot : nullptr,
		variables.has_default ? &variables.default_choice : nullptr
	};
	bool chosen = false;
	for (int c = 0; c < 2 && !chosen; c++) {
		if (choices[c] == nullptr)
			continue;
		for (int32 i = 0; i < volumeCount && !chosen; i++) {
			if (!loader_choice_matches_volume(*choices[c], volumes[i]))
				continue;
			int32 state = loader_choice_state(*choices[c], volumes[i]);
			if (state < 0)
				continue;
			decision.volume = i;
			decision.state = state;
			chosen = true;
		}
	}
	// a one-time choice that cannot be booted is used up all the same: it
	// would otherwise be tried at every boot
	if (variables.has_one_shot)
		decision.one_shot_used = true;

	if (decision.volume < 0 || decision.volume >= volumeCount
		|| !variables.has_trial)
		return decision;

	const loader_volume& volume = volumes[decision.volume];
	if (!loader_choice_matches_volume(variables.trial.target, volume))
		return decision;
	int32 trialState = loader_choice_state(variables.trial.target, volume);
	if (trialState < 0)
		return decision;
	decision.trial_state = trialState;

	// out of tries: the newest state before it, if there is one
	if (decision.state == trialState && variables.trial.tries_left == 0
		&& trialState + 1 < volume.state_count) {
		decision.state = trialState + 1;
		decision.fell_back = true;
	}
	return decision;
}


void
loader_variables_read(loader_variables* variables)
{
	memset(variables, 0, sizeof(*variables));
	variables->has_default = read_record(LOADER_VARIABLE_DEFAULT,
		&variables->default_choice, loader_volume_choice_is_valid);
	variables->has_one_shot = read_record(LOADER_VARIABLE_ONE_SHOT,
		&variables->one_shot, loader_volume_choice_is_valid);
	variables->has_trial = read_record(LOADER_VARIABLE_TRIAL,
		&variables->trial, loader_trial_is_valid);
}


bool
loader_state_apply(stage2_args* args, BootVolume& bootVolume,
	bool* _mountedAllVolumes)
{
	loader_variables& variables = sState.variables;
	loader_variables_read(&variables);
	sState.read = true;
	if (!variables.has_default && !variables.has_one_shot
		&& !variables.has_trial)
		return false;

	// Another volume than the search's is asked for: mount them all to find
	// it. A choice that names the boot volume needs nothing more.
	bool all = false;
	{
		VolumeTable bootOnly;
		collect_volumes(bootVolume, false, bootOnly);
		const loader_volume_choice* choices[2] = {
			variables.has_one_shot ? &variables.one_shot : nullptr,
			variables.has_default ? &variables.default_choice : nullptr
		};
		for (int c = 0; c < 2; c++) {
			if (choices[c] != nullptr && (bootOnly.Count() == 0
					|| !loader_choice_matches_volume(*choices[c],
						bootOnly.Volumes()[0])))
				all = true;
		}
	}
	// what is mounted already is searched also when mounting the rest fails
	if (all && !*_mountedAllVolumes && mount_file_systems(args) >= V_OK)
		*_mountedAllVolumes = true;

	VolumeTable table;
	collect_volumes(bootVolume, all, table);
	int32 searchVolume = bootVolume.RootDirectory() != nullptr ? 0 : -1;
	loader_decision decision = loader_decide(variables, table.Volumes(),
		table.Count(), searchVolume);
	sState.oneShotUsed = decision.one_shot_used;
	if (decision.volume < 0)
		return false;

	if (decision.fell_back) {
		sState.fellBack = true;
		display_state(variables.trial.target.state, sState.fellBackFrom,
			sizeof(sState.fellBackFrom));
		dprintf("loader variables: state \"%s\" of \"%s\" has no tries left "
			"after %u boots: falling back to the state before it\n",
			variables.trial.target.state[0] != '\0'
				? variables.trial.target.state : "(current)",
			table.Volumes()[decision.volume].name,
			(unsigned)variables.trial.tries_done);
	}

	PackageVolumeState* state = table.State(decision.volume, decision.state);
	if (decision.volume == searchVolume
		&& state == bootVolume.GetPackageVolumeState())
		return false;

	// the search's volume stays when the one asked for does not mount
	Directory* previousRoot = bootVolume.RootDirectory();
	PackageVolumeInfo* previousInfo = bootVolume.GetPackageVolumeInfo();
	PackageVolumeState* previousState = bootVolume.GetPackageVolumeState();
	if (previousRoot != nullptr)
		previousRoot->Acquire();
	if (previousInfo != nullptr)
		previousInfo->AcquireReference();

	Directory* root = table.Root(decision.volume);
	status_code status = bootVolume.SetTo(root, table.Info(decision.volume),
		state);
	if (status != V_OK && previousRoot != nullptr)
		bootVolume.SetTo(previousRoot, previousInfo, previousState);
	if (previousRoot != nullptr)
		previousRoot->Release();
	if (previousInfo != nullptr)
		previousInfo->ReleaseReference();
	if (status != V_OK)
		sState.fellBack = false;
	dprintf("loader variables: boot volume \"%s\"%s%s%s: %s\n",
		table.Volumes()[decision.volume].name,
		state != nullptr && state->Name() != nullptr ? ", state \"" : "",
		state != nullptr && state->Name() != nullptr ? state->Name() : "",
		state != nullptr && state->Name() != nullptr ? "\"" : "",
		status == V_OK ? "set" : strerror(status));
	return status == V_OK;
}


bool
loader_state_fell_back(const char** _stateName)
{
	if (_stateName != nullptr)
		*_stateName = sState.fellBackFrom;
	return sState.fellBack;
}


status_code
loader_state_remember(const BootVolume& bootVolume)
{
	if (bootVolume.RootDirectory() == nullptr)
		return V_BAD_VALUE;
	loader_volume_choice choice;
	fill_choice(bootVolume, &choice);
	status_code status = platform_set_loader_variable(LOADER_VARIABLE_DEFAULT,
		&choice, sizeof(choice), true);
	dprintf("loader variables: default \"%s\"%s%s%s: %s\n", choice.volume,
		choice.state[0] != '\0' ? ", state \"" : "", choice.state,
		choice.state[0] != '\0' ? "\"" : "",
		status == V_OK ? "remembered" : strerror(status));
	if (status == V_OK) {
		sState.variables.has_default = true;
		sState.variables.default_choice = choice;
	}
	return status;
}


status_code
loader_state_forget()
{
	static const char* const kNames[] = {
		LOADER_VARIABLE_DEFAULT, LOADER_VARIABLE_ONE_SHOT, LOADER_VARIABLE_TRIAL
	};
	status_code result = V_OK;
	for (const char* name : kNames) {
		status_code status = platform_set_loader_variable(name, nullptr, 0,
			true);
		if (status != V_OK && status != V_ENTRY_NOT_FOUND)
			result = status;
	}
	dprintf("loader variables: %s\n",
		result == V_OK ? "all forgotten" : strerror(result));
	sState.variables = loader_variables();
	sState.oneShotUsed = false;
	return result;
}


void
loader_state_commit(const BootVolume& bootVolume)
{
	loader_variables& variables = sState.variables;
	if (!sState.read)
		loader_variables_read(&variables);

	if (sState.oneShotUsed && variables.has_one_shot) {
		platform_set_loader_variable(LOADER_VARIABLE_ONE_SHOT, nullptr, 0,
			true);
		variables.has_one_shot = false;
	}

	loader_volume_choice booted;
	fill_choice(bootVolume, &booted);

	// the state on trial is counted when it is what boots (also when a
	// person chose it in the menu after a fall-back)
	bool trialBoots = variables.has_trial
		&& same_choice(variables.trial.target, booted);
	if (trialBoots)
		sState.fellBack = false;
	if (trialBoots && variables.trial.tries_left > 0) {
		variables.trial.tries_left--;
		variables.trial.tries_done++;
		status_code status = platform_set_loader_variable(LOADER_VARIABLE_TRIAL,
			&variables.trial, sizeof(variables.trial), true);
		dprintf("loader variables: trial boot %u, %u left: %s\n",
			(unsigned)variables.trial.tries_done,
			(unsigned)variables.trial.tries_left,
			status == V_OK ? "counted" : strerror(status));
	}

	tell_boot(booted, sState.fellBack ? 1 : 0);
}


void
loader_state_tell_ahead(const BootVolume& bootVolume)
{
	loader_variables& variables = sState.variables;
	if (!sState.read) {
		loader_variables_read(&variables);
		sState.read = true;
	}

	// what loader_state_commit will tell unless the menu changes the boot
	loader_volume_choice booted;
	fill_choice(bootVolume, &booted);
	bool trialBoots = variables.has_trial
		&& same_choice(variables.trial.target, booted);
	tell_boot(booted, sState.fellBack && !trialBoots ? 1 : 0);
}


void
loader_state_untell()
{
	if (!sState.told)
		return;
	sState.told = false;
	const char* names[] = { LOADER_VARIABLE_VERSION,
		LOADER_VARIABLE_BOOT_PARTITION, LOADER_VARIABLE_BOOT_VOLUME,
		LOADER_VARIABLE_BOOT_STATE, LOADER_VARIABLE_FELL_BACK };
	for (const char* name : names)
		platform_set_loader_variable(name, nullptr, 0, false);
}


void
loader_state_set_boot_time(uint64 microseconds)
{
	platform_set_loader_variable(LOADER_VARIABLE_BOOT_TIME, &microseconds,
		sizeof(microseconds), false);
}


void
loader_state_reset()
{
	memset(&sState, 0, sizeof(sState));
}
