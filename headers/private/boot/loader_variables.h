/*
 * What the loader remembers between boots and tells the running system, in
 * firmware variables of the loader's own vendor GUID
 * (c6479e16-431b-4deb-b0c1-a407d43e911a). docs/loader-variables.md is the
 * interface for the operating system; the records below are its encodings.
 *
 * Non-volatile, read at every boot:
 *   "KavroDefault"   loader_volume_choice  the remembered volume and state
 *                                          ("Always boot this" in the menu)
 *   "KavroOneShot"   loader_volume_choice  written by the system: boot this
 *                                          once; removed before the hand-off
 *   "KavroTrial"     loader_trial          a state on trial; the loader counts
 *                                          its boots, the system deletes the
 *                                          variable to confirm a good boot
 * Volatile, written before the hand-off for the system to read:
 *   "KavroLoaderVersion"  text   the loader's version
 *   "KavroBootTime"       uint64 microseconds from efi_main to the hand-off
 *   "KavroBootPartition"  16 bytes, the boot partition's unique GUID (only
 *                         when it has one)
 *   "KavroBootVolume"     text   the boot volume's name
 *   "KavroBootState"      text   the state directory booted, "" the current
 *   "KavroBootFellBack"   uint8  1 when a state on trial ran out of tries and
 *                                an older state was booted instead
 * Texts are ASCII ended by a NUL byte; numbers are little-endian.
 */
#ifndef KAVRO_BOOT_LOADER_VARIABLES_H
#define KAVRO_BOOT_LOADER_VARIABLES_H

#include <support/status.h>
#include <support/types.h>

class BootVolume;
struct stage2_args;

#define LOADER_VARIABLE_DEFAULT			"KavroDefault"
#define LOADER_VARIABLE_ONE_SHOT		"KavroOneShot"
#define LOADER_VARIABLE_TRIAL			"KavroTrial"
#define LOADER_VARIABLE_VERSION			"KavroLoaderVersion"
#define LOADER_VARIABLE_BOOT_TIME		"KavroBootTime"
#define LOADER_VARIABLE_BOOT_PARTITION	"KavroBootPartition"
#define LOADER_VARIABLE_BOOT_VOLUME		"KavroBootVolume"
#define LOADER_VARIABLE_BOOT_STATE		"KavroBootState"
#define LOADER_VARIABLE_FELL_BACK		"KavroBootFellBack"

#define LOADER_VARIABLE_RECORD_VERSION	1

// A volume and one of its activation states. The partition's unique GUID
// names the volume when it is not all zero (GPT partitions); otherwise the
// volume name does. Strings are padded with NUL bytes; one that fills its
// field without a NUL makes the record damaged.
struct loader_volume_choice {
	uint32	version;		// LOADER_VARIABLE_RECORD_VERSION
	uint32	reserved;		// 0
	uint8	partition[16];	// as stored in the partition table entry
	char	volume[48];
	char	state[64];		// "state_..." directory name, "" the current one
} __attribute__((packed));

struct loader_trial {
	loader_volume_choice	target;
	uint32					tries_left;	// boots the state may still try
	uint32					tries_done;	// boots it has tried so far
} __attribute__((packed));

static_assert(sizeof(loader_volume_choice) == 136, "loader_volume_choice");
static_assert(sizeof(loader_trial) == 144, "loader_trial");

// what the loader knows of one bootable volume, for the rules below
struct loader_volume {
	const uint8*		partition;		// 16 bytes, or null
	const char*			name;
	// state directory names, newest first; null stands for the current state
	const char* const*	states;
	int32				state_count;
};

// what the rules decide for an unattended boot
struct loader_decision {
	int32	volume;			// index into the volumes, -1: the search's choice
	int32	state;			// index into that volume's states
	bool	one_shot_used;	// the one-time choice was taken: remove it
	bool	fell_back;		// the trial state ran out of tries
	int32	trial_state;	// the state on trial on that volume, or -1
};

// The variables as read at the start of a boot; a missing, damaged or
// wrong-sized one is absent (has_...).
struct loader_variables {
	bool					has_default;
	loader_volume_choice	default_choice;
	bool					has_one_shot;
	loader_volume_choice	one_shot;
	bool					has_trial;
	loader_trial			trial;
};

#ifdef __cplusplus
extern "C" {
#endif

// the platform's variable store under the loader's GUID; size 0 deletes.
// V_ENTRY_NOT_FOUND when a variable does not exist, V_BUFFER_OVERFLOW when
// it is larger than the buffer (*_size is then its size)
status_code platform_get_loader_variable(const char* name, void* buffer,
	size_t* _size);
status_code platform_set_loader_variable(const char* name, const void* data,
	size_t size, bool nonVolatile);

#ifdef __cplusplus
}
#endif

// the record checks: version, reserved field, terminated strings
bool loader_volume_choice_is_valid(const loader_volume_choice& choice);
bool loader_trial_is_valid(const loader_trial& trial);

// whether a choice names that volume, and which of its states (-1: none)
bool loader_choice_matches_volume(const loader_volume_choice& choice,
	const loader_volume& volume);
int32 loader_choice_state(const loader_volume_choice& choice,
	const loader_volume& volume);

// The rules of an unattended boot: the one-time choice when it names a
// bootable volume and state, else the remembered default, else the volume
// the search found (searchVolume, -1 when none). A state on trial that has
// no tries left is replaced by the newest state before it.
loader_decision loader_decide(const loader_variables& variables,
	const loader_volume* volumes, int32 volumeCount, int32 searchVolume);

// reads the variables (one line in the log for each one ignored)
void loader_variables_read(loader_variables* variables);

// The loader's side of a boot, kept in main between the steps below.
// loader_state_apply: before the menu, picks the volume and state the
// variables ask for (mounting every volume if the one asked for is not the
// boot volume); returns whether it changed the boot volume.
bool loader_state_apply(stage2_args* args, BootVolume& bootVolume,
	bool* _mountedAllVolumes);
// whether this boot fell back from a state on trial (the menu shows it), and
// the display name of that state
bool loader_state_fell_back(const char** _stateName);
// the menu's "Always boot this": remember the boot volume and state
status_code loader_state_remember(const BootVolume& bootVolume);
// the menu's "Forget remembered choices": deletes every loader variable
status_code loader_state_forget();
// before the hand-off: the one-time choice removed, the trial counted, the
// volatile variables written; at most two non-volatile writes
void loader_state_commit(const BootVolume& bootVolume);
// during the boot-key window, for the boot that goes on unless a key brings
// up the menu: the volatile variables that loader_state_commit writes, so
// that it writes only what the menu changed; loader_state_untell deletes
// them again when the loader returns without starting a kernel
void loader_state_tell_ahead(const BootVolume& bootVolume);
void loader_state_untell();
// the volatile boot time, written by the platform just before it leaves the
// firmware
void loader_state_set_boot_time(uint64 microseconds);
void loader_state_reset();

#endif	// KAVRO_BOOT_LOADER_VARIABLES_H
