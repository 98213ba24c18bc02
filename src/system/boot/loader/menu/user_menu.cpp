/*
 * The boot menu: built afresh from the boot choices for each run, run until
 * the user leaves it, and turned into choices: another boot volume or
 * activation state, safe-mode options, blacklisted entries and syslog
 * flags. At the end of each run the kernel receives the safe-mode settings
 * text rendered from them.
 *
 * Main menu
 *   Select boot volume        "Select Boot Volume" (a choice)
 *   Select safe mode options  "Safe Mode Options"
 *   Select debug options      "Debug Options"
 *   (the platform's entries)
 *   Reboot                    r
 *   Continue booting          b
 */
#include <boot/stages.h>

#include <boot/BootChoices.h>
#include <boot/BootVolume.h>
#include <boot/PackageVolumeInfo.h>
#include <boot/PathBlacklist.h>
#include <boot/debug.h>
#include <boot/kernel_args.h>
#include <boot/loader.h>
#include <boot/loader_variables.h>
#include <boot/menu.h>
#include <boot/partitions.h>
#include <boot/platform.h>
#include <boot/secure_boot.h>
#include <boot/user_menu.h>
#include <boot/vfs.h>
#include <fcntl.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <support/KMessage.h>
#include <util/ring_buffer.h>

#include "blacklist_menu.h"

namespace {

// what the item functions of a run reach; null outside a run
Menu* sMainMenu = nullptr;
BootChoices* sChoices = nullptr;
BootVolume* sBootVolume = nullptr;
PathBlacklist* sPathBlacklist = nullptr;
BlacklistRootMenu* sBlacklistRootMenu = nullptr;

// a field of gBootVolume: the user chose the boot volume in the menu
const char* const kUserSelected = "user selected";

const char* const kRememberHelp = "Boots the chosen volume and version "
	"without asking, also after a reboot, while it can be booted.";
const char* const kForgetHelp = "Forgets the volume remembered with \"Always "
	"boot this\", a one-time choice of the system and the boot counting "
	"of a version on trial.";

const char* const kRescanHelp = "Please insert a Kavro CD-ROM or attach a "
	"USB disk - depending on your system, you can then boot from there.";

// why the last boot volume failed, for the next menu run; empty for nothing
char sNotice[256];

// the volume a "Select Boot Volume" item stands for is its data
class BootVolumeMenuItem : public MenuItem {
public:
	BootVolumeMenuItem(const char* volumeName)
		:
		MenuItem(volumeName),
		fStateLabel(nullptr),
		fState(nullptr)
	{
	}

	~BootVolumeMenuItem()
	{
		// the menu's choice text may point at the label that goes
		if (GetMenu() != nullptr && GetMenu()->ChoiceText() == fStateLabel)
			GetMenu()->SetChoiceText(Label());
		free(fStateLabel);
	}

	// "name (state)" while an older activation state is chosen; the
	// volume menu's choice text when this volume is the chosen one
	void SetStateLabel(const PackageVolumeState* state)
	{
		free(fStateLabel);
		fStateLabel = nullptr;
		fState = state;
		if (state->Name() == nullptr)
			return;

		char label[128];
		snprintf(label, sizeof(label), "%s (%s)", Label(),
			state->DisplayName());
		fStateLabel = strdup(label);
	}

	const char* ChoiceLabel() const
	{
		return fStateLabel != nullptr ? fStateLabel : Label();
	}

	// another label for the volume, the state's part kept
	void Relabel(const char* label)
	{
		SetLabel(label);
		if (fState != nullptr)
			SetStateLabel(fState);
	}

private:
	char*						fStateLabel;
	const PackageVolumeState*	fState;
};


// "disk D, partition P" of a volume: the disk's place among the devices
// (from 1), the partition's number in its GUID partition table as
// partitioning tools count it, or else its place among the volumes of its
// disk by offset; false when the volume is not on a disk
bool
volume_location(Directory* volume, char* buffer, size_t bufferSize)
{
	boot::Partition* partition;
	if (gRoot == nullptr || gRoot->GetPartitionFor(volume, &partition) != V_OK
		|| partition == nullptr)
		return false;

	Node* device = partition->Device();
	int32 diskNumber = 0;
	int32 index = 1;
	for (Node* node = gBootDevices.First(); node != nullptr;
			node = gBootDevices.GetNext(node), index++) {
		if (node == device) {
			diskNumber = index;
			break;
		}
	}
	if (diskNumber == 0)
		return false;

	int32 partitionNumber;
	if (partition->origin.table == PARTITION_ORIGIN_GPT)
		partitionNumber = partition->origin.entry_index + 1;
	else {
		partitionNumber = 1;
		for (boot::Partition* other = gPartitions.First(); other != nullptr;
				other = gPartitions.GetNext(other)) {
			if (other != partition && other->offset < partition->offset
				&& other->Device() == device)
				partitionNumber++;
		}
	}

	snprintf(buffer, bufferSize, "disk %d, partition %d", (int)diskNumber,
		(int)partitionNumber);
	return true;
}


// Volumes of the same name are told apart by where they are.
void
label_same_named_volumes(Menu* menu)
{
	int32 count = menu->CountItems();
	bool* same = (bool*)calloc(count > 0 ? count : 1, sizeof(bool));
	if (same == nullptr)
		return;
	for (int32 i = 0; i < count; i++) {
		MenuItem* item = menu->ItemAt(i);
		if (item->Target() != user_menu_boot_volume)
			continue;
		for (int32 j = i + 1; j < count; j++) {
			MenuItem* other = menu->ItemAt(j);
			if (other->Target() == user_menu_boot_volume
				&& strcmp(item->Label(), other->Label()) == 0)
				same[i] = same[j] = true;
		}
	}

	for (int32 i = 0; i < count; i++) {
		if (!same[i])
			continue;
		MenuItem* item = menu->ItemAt(i);
		char location[64];
		if (!volume_location((Directory*)item->Data(), location,
				sizeof(location)))
			continue;
		char label[256];
		snprintf(label, sizeof(label), "%s (%s)", item->Label(), location);
		static_cast<BootVolumeMenuItem*>(item)->Relabel(label);
	}
	free(same);
}


// one activation state of a packaged volume; its data is the volume
class PackageVolumeStateMenuItem : public MenuItem {
public:
	PackageVolumeStateMenuItem(const char* label, PackageVolumeInfo* info,
		PackageVolumeState* state)
		:
		MenuItem(label),
		fVolumeInfo(info),
		fState(state)
	{
		fVolumeInfo->AcquireReference();
	}

	~PackageVolumeStateMenuItem()
	{
		fVolumeInfo->ReleaseReference();
	}

	PackageVolumeInfo*	VolumeInfo() const { return fVolumeInfo; }
	PackageVolumeState*	State() const { return fState; }

private:
	PackageVolumeInfo*	fVolumeInfo;
	PackageVolumeState*	fState;
};


// "Select Kavro version": one item per state of the info, the given one
// marked; null when the menu cannot be made
Menu*
add_package_volume_state_menu(Directory* volume, PackageVolumeInfo* info,
	PackageVolumeState* chosenState)
{
	Menu* menu = new(std::nothrow) Menu(MENU_CHOICE, "Select Kavro version");
	if (menu == nullptr)
		return nullptr;

	const PackageVolumeInfo::StateList& states = info->States();
	for (PackageVolumeState* state = states.First(); state != nullptr;
			state = states.GetNext(state)) {
		PackageVolumeStateMenuItem* item = new(std::nothrow)
			PackageVolumeStateMenuItem(state->DisplayName(), info, state);
		if (item == nullptr)
			continue;
		menu->AddItem(item);
		item->SetTarget(user_menu_boot_volume_state);
		item->SetData(volume);
		if (state == chosenState) {
			item->SetMarked(true);
			item->Select(true);
		}
	}
	return menu;
}


// the state marked in a volume item's state menu, or null
PackageVolumeStateMenuItem*
marked_state_item(MenuItem* volumeItem)
{
	Menu* stateMenu = volumeItem->Submenu();
	if (stateMenu == nullptr)
		return nullptr;
	return static_cast<PackageVolumeStateMenuItem*>(stateMenu->FindMarked());
}


// sets the boot volume as chosen in the menu and shows the outcome
void
choose_boot_volume(Directory* volume, PackageVolumeInfo* info,
	PackageVolumeState* state)
{
	MenuItem* continueItem = get_continue_booting_menu_item();

	sPathBlacklist->MakeEmpty();

	status_code status = sBootVolume->SetTo(volume, info, state);
	continueItem->SetEnabled(status == V_OK);
	continueItem->Select(true);
	gBootVolume.SetBool(kUserSelected, true);

	char name[256];
	if (volume->GetName(name, sizeof(name)) != V_OK)
		strlcpy(name, "?", sizeof(name));
	const char* stateName = state != nullptr ? state->Name() : nullptr;
	dprintf("user_menu: boot volume \"%s\"%s%s%s: %s\n", name,
		stateName != nullptr ? ", state \"" : "",
		stateName != nullptr ? stateName : "",
		stateName != nullptr ? "\"" : "",
		status == V_OK ? "set" : "not usable");
}


bool
remember_boot_volume(Menu* menu, MenuItem* item)
{
	if (sBootVolume != nullptr && sBootVolume->IsValid())
		loader_state_remember(*sBootVolume);
	return true;
}


bool
forget_boot_volume(Menu* menu, MenuItem* item)
{
	loader_state_forget();
	return true;
}


MenuItem*
add_item(Menu* menu, const char* label, menu_item_type type = MENU_ITEM_PLAIN,
	const char* helpText = nullptr, Menu* subMenu = nullptr)
{
	MenuItem* item = new(std::nothrow) MenuItem(label, subMenu);
	if (item == nullptr) {
		delete subMenu;
		return nullptr;
	}
	item->SetType(type);
	item->SetHelpText(helpText);
	menu->AddItem(item);
	return item;
}


MenuItem*
add_option(Menu* menu, const char* label, const char* key,
	const char* helpText)
{
	MenuItem* item = add_item(menu, label, MENU_ITEM_CHECKBOX, helpText);
	if (item != nullptr)
		item->SetData(key);
	return item;
}


bool
previous_syslog_present()
{
	return ring_buffer_readable(gKernelArgs.previous_syslog) > 0;
}


Menu*
add_safe_mode_menu()
{
	Menu* menu = new(std::nothrow) Menu(MENU_SAFE_MODE, "Safe Mode Options");
	if (menu == nullptr)
		return nullptr;

	add_option(menu, "Safe mode", "safemode", "Puts the system into safe "
		"mode. This can be enabled independently from the other options.");
	add_option(menu, "Disable user add-ons", "disable_user_addons",
		"Prevents all user installed add-ons from being loaded. Only the "
		"add-ons in the system directory will be used.");
	add_option(menu, "Disable IDE DMA", "disable_ide_dma", "Disables IDE "
		"DMA, increasing IDE compatibility at the expense of performance.");
	add_option(menu, "Ignore memory beyond 4 GiB", "4gb_memory_limit",
		"Ignores all memory beyond the 4 GiB address limit, overriding the "
		"setting in the kernel settings file.");
	platform_add_menus(menu);

	menu->AddSeparatorItem();
	BlacklistRootMenu* blacklistMenu = new(std::nothrow) BlacklistRootMenu();
	if (add_item(menu, "Blacklist entries", MENU_ITEM_PLAIN, "Allows to "
			"select system files that shall be ignored. Useful e.g. to "
			"disable drivers temporarily.", blacklistMenu) != nullptr)
		sBlacklistRootMenu = blacklistMenu;

	menu->AddSeparatorItem();
	add_item(menu, "Return to main menu");
	return menu;
}


Menu*
add_debug_menu()
{
	Menu* menu = new(std::nothrow) Menu(MENU_PLAIN, "Debug Options");
	if (menu == nullptr)
		return nullptr;

	add_option(menu, "Enable serial debug output", "serial_debug_output",
		"Turns on forwarding the syslog output to the serial interface "
		"(default: 115200, 8N1).");
	add_option(menu, "Enable on screen debug output", "debug_screen",
		"Displays debug output on screen while the system is booting, "
		"instead of the normal boot logo.");
	add_option(menu, "Disable on screen paging", "disable_onscreen_paging",
		"Disables paging when on screen debug output is enabled.");

	if (MenuItem* item = add_item(menu, "Enable debug syslog",
			MENU_ITEM_CHECKBOX, "Enables a special in-memory syslog buffer "
			"for this session that the boot loader will be able to access "
			"after rebooting.")) {
		item->SetMarked(sChoices->KeepSyslogBuffer());
		item->SetTarget(debug_menu_toggle_debug_syslog);
	}

	bool previousSyslog = previous_syslog_present();
	if (previousSyslog) {
		if (MenuItem* item = add_item(menu,
				"Save syslog from previous session during boot",
				MENU_ITEM_CHECKBOX, "Saves the syslog from the previous "
				"Kavro session to /var/log/previous_syslog when booting.")) {
			item->SetMarked(sChoices->SavePreviousSyslog());
			item->SetTarget(debug_menu_toggle_previous_debug_syslog);
		}
	}

	size_t logSize;
	bool logBuffer = platform_debug_get_log_buffer(&logSize) != nullptr;
	if (logBuffer || previousSyslog)
		menu->AddSeparatorItem();

	if (logBuffer) {
		if (MenuItem* item = add_item(menu, "Display current boot loader log",
				MENU_ITEM_ACTION,
				"Displays the debug info the boot loader has logged."))
			item->SetTarget(debug_menu_display_current_log);
	}

	if (previousSyslog) {
		if (MenuItem* item = add_item(menu,
				"Display syslog from previous session", MENU_ITEM_ACTION,
				"Displays the syslog from the previous Kavro session."))
			item->SetTarget(debug_menu_display_previous_syslog);

		add_item(menu, "Save syslog from previous session", MENU_ITEM_PLAIN,
			"Saves the syslog from the previous Kavro session to disk. "
			"Currently only FAT32 volumes are supported.",
			add_save_debug_syslog_menu());
	}

	menu->AddSeparatorItem();
	if (MenuItem* item = add_item(menu, "Add advanced debug option",
			MENU_ITEM_ACTION,
			"Allows advanced debugging options to be entered directly."))
		item->SetTarget(debug_menu_add_advanced_option);

	menu->AddSeparatorItem();
	add_item(menu, "Return to main menu");
	return menu;
}


// the kernel hides the blacklisted entries too
void
apply_path_blacklist(BootChoices& choices)
{
	if (!choices.AddBlacklistBlock()) {
		dprintf("apply_safe_mode_options(): failed to append path blacklist "
			"to buffer\n");
	}
}


// What the kernel receives of a run's choices: the settings text of every
// run so far, and the syslog flags.
void
hand_choices_to_kernel(const BootChoices& choices)
{
	gKernelArgs.keep_syslog_buffer = choices.KeepSyslogBuffer() ? 1 : 0;
	gKernelArgs.save_previous_syslog = choices.SavePreviousSyslog() ? 1 : 0;

	char* text = choices.RenderSafeModeSettings();
	if (text == nullptr && choices.HasOptions())
		dprintf("user_menu: no memory for the safe mode settings\n");
	if (text != nullptr)
		dprintf("user_menu: safe mode settings:\n%s", text);
	add_safe_mode_settings(text != nullptr ? text : "");
	free(text);
}

}	// namespace


void
user_menu_set_notice(const char* text)
{
	strlcpy(sNotice, text != nullptr ? text : "", sizeof(sNotice));
}


BootVolume*
user_menu_current_boot_volume()
{
	return sBootVolume;
}


PathBlacklist*
user_menu_current_blacklist()
{
	return sPathBlacklist;
}


MenuItem*
get_continue_booting_menu_item()
{
	if (sMainMenu == nullptr || sMainMenu->CountItems() == 0)
		return nullptr;
	return sMainMenu->ItemAt(sMainMenu->CountItems() - 1);
}


Menu*
add_boot_volume_menu()
{
	Menu* menu = new(std::nothrow) Menu(MENU_CHOICE, "Select Boot Volume");
	if (menu == nullptr)
		return nullptr;

	int32 count = 0;
	BootVolumeMenuItem* currentItem = nullptr;
	void* cookie;
	if (gRoot != nullptr && gRoot->Open(&cookie, O_RDONLY) == V_OK) {
		Node* node;
		while (gRoot->GetNextNode(cookie, &node) == V_OK) {
			// gRoot lists the volumes' root directories and keeps them
			Directory* volume = static_cast<Directory*>(node);
			bool current = sBootVolume != nullptr
				&& volume == sBootVolume->RootDirectory();
			if (!current && !is_bootable(volume))
				continue;

			char name[256];
			if (volume->GetName(name, sizeof(name)) != V_OK)
				continue;

			PackageVolumeInfo* info = nullptr;
			PackageVolumeState* state = nullptr;
			if (current) {
				info = sBootVolume->GetPackageVolumeInfo();
				state = sBootVolume->GetPackageVolumeState();
				if (info != nullptr)
					info->AcquireReference();
			} else {
				info = new(std::nothrow) PackageVolumeInfo;
				if (info != nullptr
					&& info->SetTo(volume, "system/packages") != V_OK) {
					// not packaged
					info->ReleaseReference();
					info = nullptr;
				}
				if (info != nullptr)
					state = info->States().First();
			}

			BootVolumeMenuItem* item
				= new(std::nothrow) BootVolumeMenuItem(name);
			if (item == nullptr) {
				if (info != nullptr)
					info->ReleaseReference();
				continue;
			}
			menu->AddItem(item);

			if (info != nullptr) {
				Menu* stateMenu = add_package_volume_state_menu(volume, info,
					state);
				if (state != nullptr)
					item->SetStateLabel(state);
				if (stateMenu != nullptr && stateMenu->CountItems() > 1)
					item->SetSubmenu(stateMenu);
				else
					delete stateMenu;
				// the state items hold their own
				info->ReleaseReference();
			}

			item->SetTarget(user_menu_boot_volume);
			item->SetData(volume);
			if (current) {
				item->SetMarked(true);
				item->Select(true);
				currentItem = item;
			}
			count++;
		}
		gRoot->Close(cookie);
	}

	label_same_named_volumes(menu);

	// the current volume shows its chosen state
	if (currentItem != nullptr)
		menu->SetChoiceText(currentItem->ChoiceLabel());

	if (count == 0) {
		if (MenuItem* item = add_item(menu, "<No boot volume found>",
				MENU_ITEM_ACTION))
			item->SetEnabled(false);
	}
	menu->AddSeparatorItem();
	if (count > 0) {
		if (MenuItem* item = add_item(menu, "Always boot this",
				MENU_ITEM_ACTION, kRememberHelp))
			item->SetTarget(remember_boot_volume);
	}
	if (MenuItem* item = add_item(menu, "Forget remembered choices",
			MENU_ITEM_ACTION, kForgetHelp))
		item->SetTarget(forget_boot_volume);
	if (MenuItem* item = add_item(menu, "Rescan volumes", MENU_ITEM_ACTION,
			kRescanHelp)) {
		item->SetTarget(user_menu_rescan_volumes);
		if (count == 0)
			item->Select(true);
	}
	add_item(menu, "Return to main menu", MENU_ITEM_ACTION);

	if (gBootVolume.GetBool(BOOT_VOLUME_BOOTED_FROM_IMAGE, false))
		menu->SetChoiceText("CD-ROM or hard drive");
	return menu;
}


void
apply_safe_mode_options(Menu* menu)
{
	// the options go to the choices of the running menu
	if (menu == nullptr || sChoices == nullptr)
		return;

	MenuItemList::Iterator iterator = menu->ItemIterator();
	while (MenuItem* item = iterator.Next()) {
		if (item->Type() == MENU_ITEM_SEPARATOR || !item->IsMarked()
			|| item->Data() == nullptr)
			continue;

		// the line with its line feed fits in 256 bytes, as the kernel's
		// reader of the text expects
		char buffer[256];
		int length = snprintf(buffer, sizeof(buffer), "%s true\n",
			(const char*)item->Data());
		if (length < 0 || (size_t)length >= sizeof(buffer)
			|| !sChoices->AddOption(buffer, length - 1)) {
			dprintf("apply_safe_mode_options(): failed to append option to "
				"buffer\n");
		}
	}
}


bool
user_menu_reboot(Menu* menu, MenuItem* item)
{
	platform_exit();
}


bool
user_menu_boot_volume(Menu* menu, MenuItem* item)
{
	Directory* volume = (Directory*)item->Data();
	if (get_continue_booting_menu_item() == nullptr
		|| volume == sBootVolume->RootDirectory())
		return true;

	// A volume with a state menu boots the state that menu shows: the one
	// chosen there before, else its preselected one.
	PackageVolumeStateMenuItem* stateItem = marked_state_item(item);
	if (stateItem != nullptr) {
		choose_boot_volume(volume, stateItem->VolumeInfo(),
			stateItem->State());
	} else
		choose_boot_volume(volume, nullptr, nullptr);

	// Enter on a volume with a state menu opens that menu and marks nothing
	// here; leaving it chose the volume all the same
	BootVolumeMenuItem* volumeItem = static_cast<BootVolumeMenuItem*>(item);
	volumeItem->SetMarked(true);
	menu->SetChoiceText(volumeItem->ChoiceLabel());
	return true;
}


bool
user_menu_rescan_volumes(Menu* menu, MenuItem* item)
{
	rescan_file_systems(nullptr);

	Menu* fresh = add_boot_volume_menu();
	if (fresh == nullptr)
		return true;

	// The fresh items take the place of the old ones; the item invoked
	// stays (the renderer still holds it) in the place of its fresh copy.
	while (MenuItem* old = menu->RemoveItemAt(0)) {
		if (old != item)
			delete old;
	}
	item->Select(false);
	bool selectRescan = false;
	while (MenuItem* moved = fresh->RemoveItemAt(0)) {
		if (moved->Target() == user_menu_rescan_volumes) {
			selectRescan = moved->IsSelected();
			delete moved;
			moved = item;
		}
		menu->AddItem(moved);
	}
	if (selectRescan)
		item->Select(true);
	menu->SetChoiceText(fresh->ChoiceText());
	delete fresh;
	return true;
}


bool
user_menu_boot_volume_state(Menu* menu, MenuItem* item)
{
	PackageVolumeStateMenuItem* stateItem
		= static_cast<PackageVolumeStateMenuItem*>(item);
	if (get_continue_booting_menu_item() == nullptr
		|| (sBootVolume->RootDirectory() != nullptr
			&& sBootVolume->GetPackageVolumeState() != nullptr
			&& sBootVolume->GetPackageVolumeState() == stateItem->State()))
		return true;

	BootVolumeMenuItem* volumeItem
		= static_cast<BootVolumeMenuItem*>(menu->SuperItem());
	if (volumeItem != nullptr) {
		volumeItem->SetMarked(true);
		volumeItem->Select(true);
		volumeItem->SetStateLabel(stateItem->State());
		if (Menu* volumeMenu = volumeItem->GetMenu())
			volumeMenu->SetChoiceText(volumeItem->ChoiceLabel());
	}

	choose_boot_volume((Directory*)item->Data(), stateItem->VolumeInfo(),
		stateItem->State());
	return true;
}


bool
debug_menu_add_advanced_option(Menu* menu, MenuItem* item)
{
	char buffer[256];
	size_t length = platform_get_user_input_text(menu, item, buffer,
		sizeof(buffer) - 1);
	if (length > 0) {
		if (!sChoices->AddOption(buffer, length)) {
			dprintf("debug_menu_add_advanced_option(): failed to append "
				"option to buffer\n");
		}
	}
	return true;
}


bool
debug_menu_toggle_debug_syslog(Menu* menu, MenuItem* item)
{
	sChoices->SetKeepSyslogBuffer(item->IsMarked());
	return true;
}


bool
debug_menu_toggle_previous_debug_syslog(Menu* menu, MenuItem* item)
{
	sChoices->SetSavePreviousSyslog(item->IsMarked());
	return true;
}


status_code
user_menu(BootChoices& choices, int32 menuTimeout)
{
	Menu* menu = new(std::nothrow) Menu(MENU_MAIN);
	if (menu == nullptr)
		return V_NO_MEMORY;

	BootVolume& bootVolume = choices.Volume();
	sMainMenu = menu;
	sChoices = &choices;
	sBootVolume = &bootVolume;
	sPathBlacklist = &choices.Blacklist();

	// why the last volume failed: the item is selected then, so its help
	// line shows it
	add_item(menu, "Select boot volume", MENU_ITEM_PLAIN,
		sNotice[0] != '\0' ? sNotice : nullptr, add_boot_volume_menu());
	const char* trialState;
	if (loader_state_fell_back(&trialState)) {
		char label[128];
		snprintf(label, sizeof(label), "Fell back: \"%s\" did not confirm "
			"its boot", trialState);
		if (MenuItem* item = add_item(menu, label))
			item->SetEnabled(false);
	}
	// a statement, not an option: nothing in the menus turns the checks off
	if (secure_boot_enabled()) {
		if (MenuItem* item = add_item(menu,
				"Secure Boot: on, the kernel and modules must be signed"))
			item->SetEnabled(false);
	}
	// an item that cannot be made takes its submenu with it
	MenuItem* safeModeItem = add_item(menu, "Select safe mode options",
		MENU_ITEM_PLAIN, nullptr, add_safe_mode_menu());
	MenuItem* debugItem = add_item(menu, "Select debug options",
		MENU_ITEM_PLAIN, nullptr, add_debug_menu());
	platform_add_menus(menu);

	menu->AddSeparatorItem();
	if (MenuItem* item = add_item(menu, "Reboot")) {
		item->SetTarget(user_menu_reboot);
		item->SetShortcut('r');
	}

	MenuItem* continueItem = add_item(menu, "Continue booting");
	status_code status = V_OK;
	if (continueItem == nullptr) {
		// get_continue_booting_menu_item would answer another item
		status = V_NO_MEMORY;
	} else {
		if (bootVolume.RootDirectory() != nullptr) {
			continueItem->SetShortcut('b');
			continueItem->Select(true);
			// the countdown ends in the selected item: "Continue booting"
			menu->SetTimeout(menuTimeout);
		} else {
			continueItem->SetEnabled(false);
			menu->ItemAt(0)->Select(true);
		}

		menu->Run();

		apply_safe_mode_options(
			safeModeItem != nullptr ? safeModeItem->Submenu() : nullptr);
		apply_safe_mode_options(
			debugItem != nullptr ? debugItem->Submenu() : nullptr);
		apply_path_blacklist(choices);
		hand_choices_to_kernel(choices);
	}

	delete menu;
	sNotice[0] = '\0';
	sMainMenu = nullptr;
	sChoices = nullptr;
	sBootVolume = nullptr;
	sPathBlacklist = nullptr;
	sBlacklistRootMenu = nullptr;
	return status;
}
