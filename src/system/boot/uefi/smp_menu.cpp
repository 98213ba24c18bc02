/*
 * The processor entries of the safe-mode menu: each a check box whose data
 * is the settings key the menu's choices are written under.
 */
#include "smp.h"

#include <boot/kernel_args.h>
#include <boot/menu.h>

#include <new>

#include "acpi.h"
#include "cpu.h"

namespace {

const uint32 kX2Apic = 1 << 21;			// CPUID 1, ECX
const uint32 kSmep = 1 << 7;			// CPUID 7.0, EBX
const uint32 kSmap = 1 << 20;


void
add_option(Menu* menu, const char* label, const char* key,
	const char* helpText)
{
	MenuItem* item = new(std::nothrow) MenuItem(label);
	if (item == nullptr)
		return;
	item->SetType(MENU_ITEM_CHECKBOX);
	item->SetData(key);
	item->SetHelpText(helpText);
	menu->AddItem(item);
}

}	// namespace


void
smp_add_safemode_menus(Menu* menu)
{
	if (gKernelArgs.ioapic_physical != 0) {
		add_option(menu, "Disable IO-APIC", "disable_ioapic",
			"Disables using the IO APIC for interrupt routing, forcing the "
			"use of the legacy PIC instead.");
	}

	if (gKernelArgs.apic_physical != 0) {
		add_option(menu, "Disable local APIC", "disable_apic",
			"Disables using the local APIC, also disables SMP.");

		cpuid_info info;
		get_current_cpuid(&info, 1, 0);
		if ((info.ecx & kX2Apic) != 0) {
			add_option(menu, "Disable X2APIC", "disable_x2apic",
				"Disables using X2APIC.");
		}

		// leaf 7 is only asked where the processor has it: others answer
		// with their highest leaf instead
		get_current_cpuid(&info, 0, 0);
		if (info.eax >= 7) {
			get_current_cpuid(&info, 7, 0);
			if ((info.ebx & (kSmep | kSmap)) != 0) {
				add_option(menu, "Disable SMEP and SMAP", "disable_smep_smap",
					"Disables using SMEP and SMAP.");
			}
		}
	}

	if (gKernelArgs.cpu_count > 1) {
		add_option(menu, "Disable SMP", "disable_smp",
			"Disables all but one CPU core.");
	}
}

