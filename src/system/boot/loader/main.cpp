/*
 * The platform-independent boot sequence: heap, file systems, boot volume,
 * menu, kernel and modules, kernel arguments, hand-off.
 */
#include <boot/BootChoices.h>
#include <boot/BootVolume.h>
#include <boot/boot_notes.h>
#include <boot/console.h>
#include <boot/heap.h>
#include <boot/kernel_args.h>
#include <boot/loader_settings.h>
#include <boot/loader_variables.h>
#include <boot/measured_boot.h>
#include <boot/platform.h>
#include <boot/secure_boot.h>
#include <boot/stage2_args.h>
#include <boot/stages.h>
#include <boot/user_menu.h>
#include <boot/vfs.h>
#include <support/KMessage.h>
#include <stdio.h>
#include <string.h>

// the kernel_args record handed over by this loader
#define KERNEL_ARGS_RECORD_SIZE 3732
#define KERNEL_ARGS_RECORD_VERSION 1


static void
copy_boot_volume_to_kernel_args()
{
	size_t size = gBootVolume.ContentSize();
	void* buffer = kernel_args_malloc(size + 3);
	if (buffer == nullptr)
		panic("Could not allocate memory for the boot volume kernel arguments");

	// the kernel reads the message with 4-byte alignment
	buffer = (void*)(((addr_t)buffer + 3) & ~(addr_t)3);
	memcpy(buffer, gBootVolume.Buffer(), size);
	gKernelArgs.boot_volume = (addr_t)buffer;
	gKernelArgs.boot_volume_size = size;
}


// the time a person gets to read what the boot goes on without
#define BOOT_NOTES_WAIT 5000000


// Says on the screen, in the log and in the next menu which volume's
// kernel did not load and why.
static void
report_kernel_failure(BootVolume& volume, status_code status)
{
	char name[128];
	if (volume.RootDirectory()->GetName(name, sizeof(name)) != V_OK)
		strlcpy(name, "?", sizeof(name));
	char text[256];
	snprintf(text, sizeof(text), "Could not load the kernel from \"%s\": %s",
		name, strerror(status));
	printf("%s\n", text);
	dprintf("%s\n", text);
	user_menu_set_notice(text);
}


// What the boot goes on without, on the screen long enough to be read,
// unless a key is pressed.
static void
show_boot_notes()
{
	if (boot_notes_count() == 0)
		return;
	boot_notes_show();
	printf("\nPress any key to go on.\n");
	int key;
	console_wait_for_key_timeout(BOOT_NOTES_WAIT, &key);
}


// Runs from the boot volume search to the kernel start; returns only when no
// kernel is started (no volume, or the user left the menu).
static void
run_boot(stage2_args* args, BootChoices& choices)
{
	BootVolume& bootVolume = choices.Volume();
	// before anything is loaded, and before the menu, which shows it
	secure_boot_init();
	status_code status = get_boot_file_system(args, bootVolume);
	bool mountedAllVolumes = false;
	// a remembered or one-time choice, or a state on trial out of tries
	if (loader_state_apply(args, bootVolume, &mountedAllVolumes))
		status = V_OK;
	platform_mark_boot_phase("boot volume");

	// the boot keys decide from here on
	loader_settings settings = get_loader_settings(bootVolume.RootDirectory());

	// While the window is open: the kernel that the boot goes on with
	// unless a key brings up the menu. Nothing else that the keys decide
	// may run before they are read.
	bool bootExpected = settings.boot_key_window > 0 && status == V_OK
		&& bootVolume.RootDirectory() != nullptr
		&& boot_menu_timeout(settings, platform_boot_options()) == 0;
	bool kernelLoaded = bootExpected
		&& load_kernel_ahead(args, bootVolume) == V_OK;
	if (kernelLoaded)
		platform_mark_boot_phase("kernel ahead");
	if (bootExpected)
		loader_state_tell_ahead(bootVolume);
	platform_wait_for_boot_keys(settings.boot_key_window);

	uint32 bootOptions = platform_boot_options();
	int32 menuTimeout = boot_menu_timeout(settings, bootOptions);
	bool showMenu = (bootOptions & kBootOptionMenu) != 0 && menuTimeout != 0;
	if (menuTimeout == 0)
		dprintf("menu_timeout 0: booting without the menu\n");

	if (status != V_OK || showMenu) {
		if (kernelLoaded) {
			drop_kernel_loaded_ahead();
			kernelLoaded = false;
		}
		if (bootVolume.RootDirectory() == nullptr)
			puts("\tno boot path found, scan for all partitions...\n");

		if (!mountedAllVolumes && mount_file_systems(args) < V_OK)
			puts("Could not locate any supported boot devices!\n");

		mountedAllVolumes = true;

		if (user_menu(choices, menuTimeout) < V_OK)
			return;
	}

	while (true) {
		if (bootVolume.RootDirectory() == nullptr)
			return;

		status_code loadStatus = kernelLoaded
			? V_OK : load_kernel(args, bootVolume);
		kernelLoaded = false;
		if (loadStatus >= V_OK) {
			platform_mark_boot_phase("kernel");
			break;
		}

		report_kernel_failure(bootVolume, loadStatus);
		Directory* failed = bootVolume.RootDirectory();
		failed->Acquire();
		// menu_timeout set, and the volume was not one a person chose
		bool unattended = menuTimeout >= 0
			&& !gBootVolume.GetBool("user selected", false);

		// the kernel did not load: offer every volume and let the user choose
		bootVolume.Unset();
		if (!mountedAllVolumes) {
			if (mount_file_systems(args) < V_OK)
				panic("Could not locate any supported boot devices!\n");
		}
		mountedAllVolumes = true;

		// with nobody at the machine, the next volume that holds a kernel
		bool next = unattended
			&& set_next_boot_volume(bootVolume, failed) == V_OK;
		failed->Release();
		if (next)
			continue;
		if (user_menu(choices) != V_OK)
			return;
	}

	if (bootVolume.IsPackaged()) {
		packagefs_apply_path_blacklist(bootVolume.SystemDirectory(),
			choices.Blacklist());
	}

	register_boot_file_system(bootVolume);

	load_modules(args, bootVolume);
	platform_mark_boot_phase("modules");
	load_driver_settings(args, bootVolume.RootDirectory());
	apply_boot_settings();
	platform_mark_boot_phase("settings");

	// the splash after the notes, which need the text screen
	show_boot_notes();
	if ((platform_boot_options() & kBootOptionTextBoot) == 0)
		platform_switch_to_logo();
	platform_mark_boot_phase("splash");

	gKernelArgs.record_size = KERNEL_ARGS_RECORD_SIZE;
	gKernelArgs.record_version = KERNEL_ARGS_RECORD_VERSION;

	copy_boot_volume_to_kernel_args();
	loader_state_commit(bootVolume);
	// nothing the kernel receives changes after this
	measured_boot_hand_off(choices);
	if (measured_boot_active())
		platform_mark_boot_phase("measured");

	heap_print_statistics();
	heap_print_balance();

	platform_start_kernel();
}


int
main(stage2_args* args)
{
	if (heap_init(args) < V_OK) {
		// not even the smallest heap: the firmware may still boot something
		// else, so the machine goes back to it
		puts("Could not initialize heap!");
		return 0;
	}

	// the kernel's defaults when no menu runs; the choices start from the
	// same, and each menu run hands over theirs
	gKernelArgs.keep_syslog_buffer = 1;
	gKernelArgs.save_previous_syslog = 1;

	add_stage2_driver_settings(args);
	platform_init_video();

	if (vfs_init(args) < V_OK)
		panic("Could not initialize VFS!\n");

	dprintf("Welcome to the Kavro boot loader!\n");
	measured_boot_init();

	{
		// destroyed before the heap goes back to the firmware: they free
		// heap memory on the way out
		BootChoices choices;
		run_boot(args, choices);
	}
	// no kernel started: nothing booted that the variables could tell of
	loader_state_untell();

	// what is still allocated now stays with the partitions and nodes that
	// the firmware's memory takes back with the heap
	heap_print_balance();
	heap_release(args);
	return 0;
}
