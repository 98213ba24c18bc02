/*
 * The loader's variables: the rules of an unattended boot over tables of
 * remembered, one-time and trial choices, the record checks, and whole
 * boots over packaged volumes in memory with the firmware substitute's
 * variable store kept from boot to boot.
 */
#include <boot/BootVolume.h>
#include <boot/PackageVolumeInfo.h>
#include <boot/debug.h>
#include <boot/loader_variables.h>
#include <boot/vfs.h>
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <fake_variables.h>

#include "kpar_builder.h"
#include "memory_fs.h"
#include "package_tree.h"
#include "test_environment.h"

using namespace kpar_test;

namespace {

// Both names serve twice: as entries in the state list handed to loader_decide(), and as directory
// names under "administrative" in the volumes that LoaderStateTest builds.
const char* const kOldState = "state_2026-12-01_09:30:00";
const char* const kOlderState = "state_2026-11-01_08:00:00";


// The record starts zeroed and strncpy() stops one byte short of each field, so both names stay
// terminated and the reserved field stays 0. An empty state means the current one. Without a
// partition the 16 bytes remain zero and the volume is matched by name, even if it has a GUID.
loader_volume_choice
choice(const char* volume, const char* state = "",
	const uint8* partition = nullptr)
{
	loader_volume_choice result = {};
	result.version = LOADER_VARIABLE_RECORD_VERSION;
	strncpy(result.volume, volume, sizeof(result.volume) - 1);
	strncpy(result.state, state, sizeof(result.state) - 1);
	if (partition != nullptr)
		memcpy(result.partition, partition, 16);
	return result;
}


// Only the target and the tries left are set; tries_done starts at 0, so a test can read from it
// how many boots were counted.
loader_trial
trial(const char* volume, const char* state, uint32 triesLeft)
{
	loader_trial result = {};
	result.target = choice(volume, state);
	result.tries_left = triesLeft;
	return result;
}


// The explicit length keeps zero bytes, which a binary value such as a uint64 contains and a C
// string constructor would stop at.
std::string
bytes_of(const void* data, size_t size)
{
	return std::string(static_cast<const char*>(data), size);
}

}	// namespace


TEST(LoaderDecideTest, Rules)
{
	// These arrays are static because the lambdas in the table capture nothing: an automatic array
	// could not be passed on from inside them.
	static const uint8 kGuid[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
		13, 14, 15, 16 };
	static const uint8 kOtherGuid[16] = { 16 };
	// Index 0, the null entry, is the current state and higher indices are older ones. A fall-back
	// moves one index up, so this order decides the expected results below.
	const char* const kavroStates[] = { nullptr, kOldState, kOlderState };
	// 0: the packaged volume the search found, 1: a plain one
	const loader_volume volumes[] = {
		{ kGuid, "Kavro", kavroStates, 3 },
		{ nullptr, "Data", nullptr, 0 },
	};

	struct Case {
		const char*		name;
		loader_variables variables;
		// The expected volume and state are indices into volumes and kavroStates; state 0 also
		// stands for a volume without states.
		int32			volume;
		int32			state;
		bool			oneShotUsed;
		bool			fellBack;
	};
	// Fills a zeroed set of variables, so a case mentions only the records it is about and the
	// other has_ flags stay false.
	auto with = [](auto fill) {
		loader_variables variables = {};
		fill(variables);
		return variables;
	};
	const Case cases[] = {
		{ "nothing asked", {}, 0, 0, false, false },
		{ "default: the other volume",
			with([](loader_variables& v) {
				v.has_default = true; v.default_choice = choice("Data"); }),
			1, 0, false, false },
		{ "default: an older state",
			with([](loader_variables& v) {
				v.has_default = true;
				v.default_choice = choice("Kavro", kOldState); }),
			0, 1, false, false },
		{ "default: a state that no longer exists",
			with([](loader_variables& v) {
				v.has_default = true;
				v.default_choice = choice("Kavro", "state_gone"); }),
			0, 0, false, false },
		{ "default: a volume that is not there",
			with([](loader_variables& v) {
				v.has_default = true; v.default_choice = choice("Gone"); }),
			0, 0, false, false },
		{ "default: a state on a volume without states",
			with([](loader_variables& v) {
				v.has_default = true;
				// The choice is refused as a whole: the expected volume is 0, the one the search
				// found, and not "Data" in its only state.
				v.default_choice = choice("Data", kOldState); }),
			0, 0, false, false },
		{ "default by partition GUID, the name changed",
			with([](loader_variables& v) {
				v.has_default = true;
				// The GUID alone finds the volume here. State index 2 shows that the rest of the
				// choice is honoured although the name matches nothing.
				v.default_choice = choice("Renamed", kOlderState, kGuid); }),
			0, 2, false, false },
		{ "default by another GUID, the same name",
			with([](loader_variables& v) {
				v.has_default = true;
				// A partition that is set must match; the name is no second chance. The older
				// state is asked for so that a match by name would show as state 1 instead of 0.
				v.default_choice = choice("Kavro", kOldState, kOtherGuid); }),
			0, 0, false, false },
		{ "one-time choice before the default",
			with([](loader_variables& v) {
				v.has_default = true; v.default_choice = choice("Data");
				v.has_one_shot = true;
				// The default names volume 1, so volume 0 with state 1 can only come from the
				// one-time choice.
				v.one_shot = choice("Kavro", kOldState); }),
			0, 1, true, false },
		{ "one-time choice that cannot boot is used up, the default boots",
			with([](loader_variables& v) {
				v.has_default = true; v.default_choice = choice("Data");
				// one_shot_used is expected even though the choice matched nothing; otherwise it
				// would be tried again at every boot.
				v.has_one_shot = true; v.one_shot = choice("Gone"); }),
			1, 0, true, false },
		{ "trial with tries left boots",
			with([](loader_variables& v) {
				// One try left is still enough to boot. The decision only looks at the count;
				// taking a try off it is left to loader_state_commit().
				v.has_trial = true; v.trial = trial("Kavro", "", 1); }),
			0, 0, false, false },
		{ "trial out of tries falls back to the state before it",
			with([](loader_variables& v) {
				// The trial's target is state 0, the one about to boot, and no try is left, so the
				// decision moves on to index 1.
				v.has_trial = true; v.trial = trial("Kavro", "", 0); }),
			0, 1, false, true },
		{ "trial of an older state out of tries falls back further",
			with([](loader_variables& v) {
				v.has_default = true;
				v.default_choice = choice("Kavro", kOldState);
				// The default selects index 1, which is also the exhausted target, so the result
				// is index 2.
				v.has_trial = true; v.trial = trial("Kavro", kOldState, 0); }),
			0, 2, false, true },
		{ "the oldest state has nothing to fall back to",
			with([](loader_variables& v) {
				v.has_default = true;
				v.default_choice = choice("Kavro", kOlderState);
				v.has_trial = true;
				// Index 2 is the last of three states. With no index 3 to move to, the exhausted
				// state boots anyway and fell_back stays false.
				v.trial = trial("Kavro", kOlderState, 0); }),
			0, 2, false, false },
		{ "a one-time choice of an older state is no fall-back",
			with([](loader_variables& v) {
				v.has_one_shot = true;
				v.one_shot = choice("Kavro", kOldState);
				// The state booted is the same as after a fall-back from state 0, but it was asked
				// for directly. It is not the trial's target, so fell_back must stay false.
				v.has_trial = true; v.trial = trial("Kavro", "", 0); }),
			0, 1, true, false },
		{ "a trial on another volume than the one booted",
			with([](loader_variables& v) {
				v.has_default = true; v.default_choice = choice("Data");
				v.has_trial = true; v.trial = trial("Kavro", "", 0); }),
			1, 0, false, false },
		{ "a trial of a state that no longer exists",
			with([](loader_variables& v) {
				// A trial counts only when its target is the state about to boot. A target that
				// cannot be found leaves the current state alone, even with no tries left.
				v.has_trial = true; v.trial = trial("Kavro", "state_gone", 0); }),
			0, 0, false, false },
	};

	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		// The last two arguments are the number of volumes and the index of the one the search
		// found, which is the answer when no variable applies.
		loader_decision decision = loader_decide(test.variables, volumes, 2, 0);
		EXPECT_EQ(decision.volume, test.volume);
		EXPECT_EQ(decision.state, test.state);
		EXPECT_EQ(decision.one_shot_used, test.oneShotUsed);
		EXPECT_EQ(decision.fell_back, test.fellBack);
	}

	// no boot volume from the search and nothing asked: nothing to boot
	loader_variables none = {};
	EXPECT_EQ(loader_decide(none, volumes, 2, -1).volume, -1);
}


TEST(LoaderRecordTest, DamagedRecordsAreRefused)
{
	struct Case {
		const char*	name;
		// A plain function pointer is enough because the lambdas capture nothing. Each gets a
		// fresh valid record, so a refusal comes from that one change.
		void		(*damage)(loader_volume_choice&);
		bool		valid;
	};
	const Case cases[] = {
		{ "as written", [](loader_volume_choice&) {}, true },
		{ "another version", [](loader_volume_choice& c) { c.version = 2; },
			false },
		{ "reserved field set", [](loader_volume_choice& c) { c.reserved = 1; },
			false },
		{ "volume name unterminated", [](loader_volume_choice& c) {
			// The whole field is filled, its last byte included, so no terminator is left inside
			// it.
			memset(c.volume, 'v', sizeof(c.volume)); }, false },
		{ "state name unterminated", [](loader_volume_choice& c) {
			memset(c.state, 's', sizeof(c.state)); }, false },
		{ "neither name nor partition", [](loader_volume_choice& c) {
			// choice() was called without a partition, so clearing the name leaves nothing that
			// identifies a volume.
			c.volume[0] = '\0'; }, false },
		{ "partition without a name", [](loader_volume_choice& c) {
			// A single nonzero byte makes the partition count as set, and that is enough without a
			// name.
			c.volume[0] = '\0'; c.partition[3] = 7; }, true },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		loader_volume_choice record = choice("Kavro", kOldState);
		test.damage(record);
		EXPECT_EQ(loader_volume_choice_is_valid(record), test.valid);
	}
}


namespace {

// The marker gives the packages of different volumes and states different contents under the same
// file names.
Bytes
system_package(const std::string& marker)
{
	return assemble(make_package({
		Entry::File("kernel_x86_64", "ELF"),
		Entry::File("marker", marker),
	}));
}


// Boots over two packaged volumes in memory: "Kavro" with the current state
// and an older one, "Single" with only its current state. The variable store
// lives as long as the test, as a machine's flash does.
class LoaderStateTest : public testing::Test {
protected:
	LoaderStateTest()
		:
		fStore(fEnvironment.Firmware())
	{
	}

	// a boot up to the hand-off: the search found "Kavro" in its current
	// state; returns the state booted ("" the current one) and volume
	// menu: what a person changes in the menu before the boot goes on
	// ahead: the variables told during the boot-key window, before the menu
	std::string Boot(std::string* volumeName = nullptr,
		std::function<void(BootVolume&, MemoryDirectory*)> menu = nullptr,
		bool ahead = false)
	{
		// Rebooting the store drops the volatile variables and keeps the others. The volumes are
		// then built anew after the environment's restart, so only the store carries anything from
		// one boot to the next.
		fStore.Reboot();
		fEnvironment.Restart();
		MemoryDirectory* kavro = AddVolume("Kavro", true);
		AddVolume("Single", false);

		BootVolume bootVolume;
		EXPECT_EQ(bootVolume.SetTo(kavro), V_OK);
		bool mountedAll = false;
		// The order is that of a real boot: apply may replace the volume or state the search
		// found, telling ahead describes that result, the menu may still change it, and the commit
		// works on what is finally chosen.
		loader_state_apply(nullptr, bootVolume, &mountedAll);
		if (ahead)
			loader_state_tell_ahead(bootVolume);
		if (menu)
			menu(bootVolume, kavro);
		// The counters are read after the menu, so writes made by telling ahead are not charged to
		// the commit. fWrites counts the non-volatile ones only, fCommitWrites both kinds.
		fWritesBefore = fStore.NonVolatileWrites();
		int allWritesBefore = fStore.Writes();
		loader_state_commit(bootVolume);
		fWrites = fStore.NonVolatileWrites() - fWritesBefore;
		fCommitWrites = fStore.Writes() - allWritesBefore;

		char name[64] = "";
		if (bootVolume.RootDirectory() != nullptr)
			bootVolume.RootDirectory()->GetName(name, sizeof(name));
		if (volumeName != nullptr)
			*volumeName = name;
		const char* state = bootVolume.PackagesStateName();
		return state != nullptr ? state : "";
	}

	// gRoot keeps the volume alive after the Release() here, so the returned pointer is borrowed
	// and callers must not release it. Inode numbers come from one running counter and do not
	// repeat within a test.
	MemoryDirectory* AddVolume(const std::string& name, bool olderState)
	{
		MemoryDirectory* volume = new MemoryDirectory(name, fInodes++);
		gRoot->AddVolume(volume, nullptr);
		volume->Release();
		MemoryDirectory* system = volume->AddDirectory("system", fInodes++);
		MemoryDirectory* packages = system->AddDirectory("packages",
			fInodes++);
		packages->AddFile("kavro.kpar", system_package(name), fInodes++);
		MemoryDirectory* administrative = packages->AddDirectory(
			"administrative", fInodes++);
		administrative->AddFile("activated-packages", "kavro.kpar\n",
			fInodes++);
		if (olderState) {
			// An older state is a directory named after it, with its own activation list and the
			// package that list names. The current state uses the list directly in
			// "administrative" and the package beside it.
			MemoryDirectory* state = administrative->AddDirectory(kOldState,
				fInodes++);
			state->AddFile("activated-packages", "kavro-old.kpar\n",
				fInodes++);
			state->AddFile("kavro-old.kpar", system_package(name + " old"),
				fInodes++);
		}
		return volume;
	}

	// A missing variable or one of the wrong size gives a zeroed record, so tries_left of 0 alone
	// does not prove that the variable exists.
	loader_trial Trial()
	{
		std::string bytes;
		loader_trial result = {};
		if (fStore.Get(LOADER_VARIABLE_TRIAL, &bytes)
			&& bytes.size() == sizeof(result))
			memcpy(&result, bytes.data(), sizeof(result));
		return result;
	}

	// Returns the raw bytes, including a text's terminating zero. "(none)" keeps a missing
	// variable apart from an empty one.
	std::string Told(const char* name)
	{
		std::string bytes;
		return fStore.Get(name, &bytes) ? bytes : "(none)";
	}

	std::string Log()
	{
		size_t size;
		const char* log = platform_debug_get_log_buffer(&size);
		return log != nullptr ? std::string(log, size) : std::string();
	}

	// fStore is constructed from this environment's firmware, so the environment has to be
	// declared first.
	TestEnvironment		fEnvironment;
	FakeVariableStore	fStore;
	ino_t				fInodes = 1;
	int					fWritesBefore = 0;
	int					fWrites = 0;
	// every write of the commit, volatile ones included
	int					fCommitWrites = 0;
};

}	// namespace


TEST_F(LoaderStateTest, TrialStateBootsItsTriesThenFallsBack)
{
	// Two tries run 2, 1, 0: the first two boots start the new state and count down, and the third
	// finds 0 and falls back.
	loader_trial marked = trial("Kavro", "", 2);
	fStore.Set(LOADER_VARIABLE_TRIAL, &marked, sizeof(marked));

	EXPECT_EQ(Boot(), "");
	EXPECT_EQ(Trial().tries_left, 1u);
	// The one lasting write is the trial record with its new count.
	EXPECT_EQ(fWrites, 1);
	EXPECT_EQ(Told(LOADER_VARIABLE_FELL_BACK), std::string(1, '\0'));

	EXPECT_EQ(Boot(), "");
	EXPECT_EQ(Trial().tries_left, 0u);
	// Needed beside the check for 0 tries left, which a lost record would pass as well.
	EXPECT_EQ(Trial().tries_done, 2u);

	// no confirmation came: the state before it, at every boot from now on
	for (int boot = 3; boot <= 4; boot++) {
		SCOPED_TRACE(boot);
		EXPECT_EQ(Boot(), kOldState);
		// The exhausted record stays as it is, and this is what makes the next boot fall back
		// again.
		EXPECT_EQ(fWrites, 0);
		EXPECT_EQ(Told(LOADER_VARIABLE_FELL_BACK), std::string(1, '\1'));
		EXPECT_STREQ(Told(LOADER_VARIABLE_BOOT_STATE).c_str(), kOldState);
		const char* from;
		EXPECT_TRUE(loader_state_fell_back(&from));
		EXPECT_STREQ(from, "Latest version");
	}

	// a person picks the new state in the menu all the same: it boots, it
	// is no fall-back, and nothing is counted below zero
	EXPECT_EQ(Boot(nullptr, [](BootVolume& volume, MemoryDirectory* kavro) {
		// SetTo() without a state selects the current one, undoing the fall-back that
		// loader_state_apply() chose.
		ASSERT_EQ(volume.SetTo(kavro), V_OK);
	}), "");
	EXPECT_EQ(Told(LOADER_VARIABLE_FELL_BACK), std::string(1, '\0'));
	EXPECT_EQ(Trial().tries_left, 0u);
	EXPECT_EQ(fWrites, 0);
}


TEST_F(LoaderStateTest, ConfirmationKeepsTheNewState)
{
	// With a single try the first boot brings the count to 0, so without the deletion below the
	// second boot would fall back to the older state.
	loader_trial marked = trial("Kavro", "", 1);
	fStore.Set(LOADER_VARIABLE_TRIAL, &marked, sizeof(marked));
	EXPECT_EQ(Boot(), "");

	// the system came up and confirms by deleting the mark
	fStore.Delete(LOADER_VARIABLE_TRIAL);
	for (int boot = 2; boot <= 3; boot++) {
		SCOPED_TRACE(boot);
		EXPECT_EQ(Boot(), "");
		EXPECT_EQ(fWrites, 0);
		EXPECT_EQ(Told(LOADER_VARIABLE_FELL_BACK), std::string(1, '\0'));
	}
}


TEST_F(LoaderStateTest, OneTimeChoiceBootsOnce)
{
	loader_volume_choice once = choice("Kavro", kOldState);
	fStore.Set(LOADER_VARIABLE_ONE_SHOT, &once, sizeof(once));

	EXPECT_EQ(Boot(), kOldState);
	EXPECT_FALSE(fStore.Has(LOADER_VARIABLE_ONE_SHOT));
	// Using up the choice costs one lasting write, its deletion.
	EXPECT_EQ(fWrites, 1);
	EXPECT_EQ(Boot(), "");

	// on another volume: that volume once, then the search's again
	once = choice("Single");
	fStore.Set(LOADER_VARIABLE_ONE_SHOT, &once, sizeof(once));
	std::string volume;
	Boot(&volume);
	EXPECT_EQ(volume, "Single");
	EXPECT_STREQ(Told(LOADER_VARIABLE_BOOT_VOLUME).c_str(), "Single");
	Boot(&volume);
	EXPECT_EQ(volume, "Kavro");
}


TEST_F(LoaderStateTest, RememberedDefaultSurvivesRebootsUntilForgotten)
{
	// The choice is made outside Boot(), as a person would make it in an earlier run, so the
	// environment and the volume are set up by hand.
	fEnvironment.Restart();
	MemoryDirectory* single = AddVolume("Single", false);
	BootVolume chosen;
	ASSERT_EQ(chosen.SetTo(single), V_OK);
	ASSERT_EQ(loader_state_remember(chosen), V_OK);
	// Lets go of the volume before Boot() restarts the environment it belongs to.
	chosen.Unset();

	std::string volume;
	for (int boot = 1; boot <= 2; boot++) {
		SCOPED_TRACE(boot);
		Boot(&volume);
		EXPECT_EQ(volume, "Single");
		EXPECT_EQ(fWrites, 0);
	}

	EXPECT_EQ(loader_state_forget(), V_OK);
	EXPECT_FALSE(fStore.Has(LOADER_VARIABLE_DEFAULT));
	Boot(&volume);
	EXPECT_EQ(volume, "Kavro");
}


TEST_F(LoaderStateTest, DamagedVariablesAreIgnoredWithALogLine)
{
	loader_volume_choice damaged = choice("Single");
	// The size is right, so only the check of the contents can refuse this record.
	damaged.version = 9;
	fStore.Set(LOADER_VARIABLE_DEFAULT, &damaged, sizeof(damaged));
	fStore.Set(LOADER_VARIABLE_ONE_SHOT, "Single");
	// If it were accepted, a trial with no tries left would boot the older state; the empty state
	// expected below shows that it was not. Four bytes short of 144 gives the 140 in the log line.
	loader_trial wrong = trial("Kavro", "", 0);
	fStore.Set(LOADER_VARIABLE_TRIAL, &wrong, sizeof(wrong) - 4);

	std::string volume;
	EXPECT_EQ(Boot(&volume), "");
	EXPECT_EQ(volume, "Kavro");
	std::string log = Log();
	EXPECT_NE(log.find("\"KavroDefault\" ignored: damaged record"),
		std::string::npos) << log;
	EXPECT_NE(log.find("\"KavroOneShot\" ignored: 6 bytes instead of 136"),
		std::string::npos) << log;
	EXPECT_NE(log.find("\"KavroTrial\" ignored: 140 bytes instead of 144"),
		std::string::npos) << log;
	// nothing rewritten: the system may still mend them
	EXPECT_EQ(fWrites, 0);
}


TEST_F(LoaderStateTest, TheBootIsToldToTheSystem)
{
	Boot();
	loader_state_set_boot_time(123456);
	uint64 time = 123456;
	EXPECT_EQ(Told(LOADER_VARIABLE_BOOT_TIME), bytes_of(&time, sizeof(time)));
	// The length of 6 takes in the terminating zero, which is part of the stored value; the
	// current state's empty name is likewise a single zero byte.
	EXPECT_EQ(Told(LOADER_VARIABLE_BOOT_VOLUME), std::string("Kavro", 6));
	EXPECT_EQ(Told(LOADER_VARIABLE_BOOT_STATE), std::string(1, '\0'));
	EXPECT_GT(Told(LOADER_VARIABLE_VERSION).size(), 1u);
	EXPECT_EQ(Told(LOADER_VARIABLE_VERSION).back(), '\0');
	// volatile: gone at the next reboot
	for (const FakeVariableStore::Variable& variable : fStore.Variables()) {
		std::string name(variable.name.begin(), variable.name.end());
		SCOPED_TRACE(name);
		EXPECT_EQ(variable.attributes & EFI_VARIABLE_NON_VOLATILE, 0u);
	}

	// a store that refuses writes costs the boot nothing
	fStore.FailWrites(EFI_DEVICE_ERROR);
	EXPECT_EQ(Boot(), "");
}


// Told during the boot-key window, the variables are not written once more
// at the commit unless the menu changed the boot; a loader that starts no
// kernel takes back what it told.
TEST_F(LoaderStateTest, TheBootToldAheadIsToldOnce)
{
	Boot();
	// An ordinary boot gives the number of writes that telling everything takes, to compare the
	// later boots with.
	const int told = fCommitWrites;
	EXPECT_GE(told, 4);
	const std::string state = Told(LOADER_VARIABLE_BOOT_STATE);
	const std::string partition = Told(LOADER_VARIABLE_BOOT_PARTITION);

	Boot(nullptr, nullptr, true);
	EXPECT_EQ(fCommitWrites, 0);
	EXPECT_EQ(Told(LOADER_VARIABLE_BOOT_VOLUME), std::string("Kavro", 6));
	EXPECT_EQ(Told(LOADER_VARIABLE_BOOT_STATE), state);
	EXPECT_EQ(Told(LOADER_VARIABLE_BOOT_PARTITION), partition);
	EXPECT_EQ(Told(LOADER_VARIABLE_FELL_BACK), std::string(1, '\0'));

	// the menu picks another volume: the commit tells that one
	std::string volume;
	// The callback is handed only "Kavro", so the other volume is looked up by name among gRoot's
	// nodes.
	Boot(&volume, [](BootVolume& bootVolume, MemoryDirectory*) {
		Directory* single = nullptr;
		void* cookie;
		ASSERT_EQ(gRoot->Open(&cookie, BOOT_O_RDONLY), V_OK);
		Node* node;
		while (gRoot->GetNextNode(cookie, &node) == V_OK) {
			char name[64];
			if (node->GetName(name, sizeof(name)) == V_OK
				&& strcmp(name, "Single") == 0)
				single = static_cast<Directory*>(node);
		}
		gRoot->Close(cookie);
		ASSERT_NE(single, nullptr);
		ASSERT_EQ(bootVolume.SetTo(single), V_OK);
	}, true);
	EXPECT_EQ(volume, "Single");
	// The same count as in the first boot: after a change in the menu the commit tells the boot in
	// full.
	EXPECT_EQ(fCommitWrites, told);
	EXPECT_EQ(Told(LOADER_VARIABLE_BOOT_VOLUME), std::string("Single", 7));

	// told ahead, then no kernel started: nothing is left to tell of it
	fStore.Reboot();
	// The steps are done by hand because Boot() would go on to the commit, and here the loader
	// stops before it.
	fEnvironment.Restart();
	MemoryDirectory* kavro = AddVolume("Kavro", true);
	BootVolume bootVolume;
	ASSERT_EQ(bootVolume.SetTo(kavro), V_OK);
	bool mountedAll = false;
	loader_state_apply(nullptr, bootVolume, &mountedAll);
	loader_state_tell_ahead(bootVolume);
	// Makes sure there is something to take back; otherwise the checks after loader_state_untell()
	// would pass on an empty store.
	EXPECT_NE(Told(LOADER_VARIABLE_BOOT_VOLUME), "(none)");
	loader_state_untell();
	for (const char* name : { LOADER_VARIABLE_VERSION,
			LOADER_VARIABLE_BOOT_PARTITION, LOADER_VARIABLE_BOOT_VOLUME,
			LOADER_VARIABLE_BOOT_STATE, LOADER_VARIABLE_FELL_BACK }) {
		SCOPED_TRACE(name);
		EXPECT_EQ(Told(name), "(none)");
	}
}
