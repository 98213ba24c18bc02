/*
 * Measured boot. Each object the kernel receives is one event: the kernel
 * and every module in PCR 9, the settings texts and the boot volume in
 * PCR 8, as EV_IPL events whose data is a NUL-terminated ASCII description;
 * an EV_SEPARATOR in each of the two PCRs closes the loader's part. The
 * firmware measures into PCRs 0 to 7 only, so PCRs 8 and 9 hold the
 * loader's events alone and can be predicted from the disk.
 */
#include <boot/measured_boot.h>

#include <boot/BootChoices.h>
#include <boot/driver_settings.h>
#include <boot/driver_settings_file.h>
#include <boot/kernel_args.h>
#include <boot/load_check.h>
#include <boot/platform_tpm.h>
#include <boot/safemode.h>
#include <boot/vfs.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char* const kLoaderSettings = "loader";
const char* const kReportParameter = "measured_boot_report";
const size_t kDescriptionLength = 300;

bool sLookedUp;
bool sActive;
int32 sEvents;


// one event: the digest of data, the description as the event's data
status_code
measure(uint32 pcr, uint32 type, const void* data, size_t size,
	const char* description)
{
	status_code status = platform_tpm_measure(pcr, type, data, size,
		description, strlen(description) + 1);
	if (status != V_OK) {
		dprintf("measured boot: could not measure %s into PCR %u: %s\n",
			description, (unsigned)pcr, strerror(status));
		return status;
	}
	dprintf("measured boot: PCR %u: %s (%lu bytes)\n", (unsigned)pcr,
		description, (unsigned long)size);
	sEvents++;
	return V_OK;
}


// A growing text on the loader heap; false once memory ran out.
struct Text {
	char*	buffer = nullptr;
	size_t	length = 0;
	size_t	capacity = 0;
	bool	failed = false;

	~Text() { free(buffer); }

	void Append(const char* a, const char* b = "", const char* c = "")
	{
		size_t more = strlen(a) + strlen(b) + strlen(c);
		if (failed)
			return;
		if (length + more + 1 > capacity) {
			size_t newCapacity = (length + more + 1) * 2;
			char* newBuffer = (char*)realloc(buffer, newCapacity);
			if (newBuffer == nullptr) {
				failed = true;
				return;
			}
			buffer = newBuffer;
			capacity = newCapacity;
		}
		snprintf(buffer + length, capacity - length, "%s%s%s", a, b, c);
		length += more;
	}
};


// The boot volume as the kernel tells it from others, in lines that do not
// depend on the machine: the volume's name, the partition's offset on its
// disk, packaged or not, the activation state and the blacklisted paths.
void
measure_boot_volume(BootChoices& choices)
{
	BootVolume& volume = choices.Volume();
	char name[256];
	if (volume.RootDirectory() == nullptr
		|| volume.RootDirectory()->GetName(name, sizeof(name)) != V_OK)
		strlcpy(name, "", sizeof(name));

	int64 offset = -1;
	const void* data;
	int32 size;
	if (gBootVolume.FindData(BOOT_VOLUME_PARTITION_OFFSET, V_INT64_TYPE, &data,
			&size) == V_OK && size == (int32)sizeof(offset))
		memcpy(&offset, data, sizeof(offset));
	char number[24];
	snprintf(number, sizeof(number), "%lld", (long long)offset);

	Text text;
	text.Append("volume ", name, "\n");
	text.Append("partition offset ", number, "\n");
	text.Append("packaged ", volume.IsPackaged() ? "true" : "false", "\n");
	if (volume.IsPackaged()) {
		const char* state = volume.PackagesStateName();
		text.Append("state ", state != nullptr ? state : "current", "\n");
	}
	for (PathBlacklist::Iterator it = choices.Blacklist().GetIterator();
			it.HasNext();)
		text.Append("blacklist ", it.Next()->Path(), "\n");
	if (text.failed) {
		dprintf("measured boot: no memory for the boot volume's fields\n");
		return;
	}
	measure(kMeasuredBootConfigurationPcr, kTpmEventIpl, text.buffer,
		text.length, "boot volume");
}


// every settings text the kernel receives, in the order of its list
void
measure_settings()
{
	char description[kDescriptionLength];
	for (driver_settings_file* file = gKernelArgs.driver_settings;
			file != nullptr; file = file->next) {
		const char* name = file->name;
		if (strcmp(name, SAFEMODE_DRIVER_SETTINGS) == 0)
			strlcpy(description, "safe-mode settings", sizeof(description));
		else
			snprintf(description, sizeof(description), "driver settings %s",
				name);
		const char* text = file->buffer;
		measure(kMeasuredBootConfigurationPcr, kTpmEventIpl, text,
			text != nullptr ? file->size : 0, description);
	}
}


bool
report_wanted()
{
	const driver_settings_file* file
		= find_kernel_args_settings(kLoaderSettings);
	if (file == nullptr)
		return false;
	void* handle = load_kernel_args_settings(file);
	if (handle == nullptr)
		return false;
	bool wanted = get_driver_boolean_parameter(handle, kReportParameter, false,
		true);
	unload_driver_settings(handle);
	return wanted;
}


void
hex(const uint8* bytes, size_t size, char* text)
{
	static const char kDigits[] = "0123456789abcdef";
	for (size_t i = 0; i < size; i++) {
		text[i * 2] = kDigits[bytes[i] >> 4];
		text[i * 2 + 1] = kDigits[bytes[i] & 0xf];
	}
	text[size * 2] = '\0';
}


void
report_logged_event(const tpm_logged_event& event, void* cookie)
{
	if (event.pcr != kMeasuredBootImagesPcr
		&& event.pcr != kMeasuredBootConfigurationPcr)
		return;
	(*(int32*)cookie)++;

	char digest[kTpmSha256Size * 2 + 1] = "-";
	if (event.has_sha256)
		hex(event.sha256, kTpmSha256Size, digest);
	// our descriptions are NUL-terminated text; the separator's data is not
	char description[kDescriptionLength] = "";
	if (event.type == kTpmEventIpl && event.data_size > 0
		&& event.data[event.data_size - 1] == '\0')
		strlcpy(description, (const char*)event.data, sizeof(description));
	dprintf("measured boot: log: PCR %u type 0x%x sha256 %s %s\n",
		(unsigned)event.pcr, (unsigned)event.type, digest, description);
}


// what the TPM and the firmware's log say now, for a verifier's test
void
report()
{
	const uint32 kPcrs[] = { kMeasuredBootConfigurationPcr,
		kMeasuredBootImagesPcr };
	struct bank {
		tpm_bank	bank;
		const char*	name;
		size_t		size;
	};
	const bank kBanks[] = {
		{ TPM_BANK_SHA256, "sha256", kTpmSha256Size },
		{ TPM_BANK_SHA1, "sha1", kTpmSha1Size },
	};
	for (const bank& bank : kBanks) {
		for (uint32 pcr : kPcrs) {
			uint8 digest[kTpmSha256Size];
			status_code status = platform_tpm_read_pcr(pcr, bank.bank, digest);
			if (status != V_OK) {
				dprintf("measured boot: PCR %u %s could not be read: %s\n",
					(unsigned)pcr, bank.name, strerror(status));
				continue;
			}
			char text[kTpmSha256Size * 2 + 1];
			hex(digest, bank.size, text);
			dprintf("measured boot: PCR %u %s %s\n", (unsigned)pcr, bank.name,
				text);
		}
	}

	int32 ours = 0;
	int32 count = platform_tpm_read_event_log(report_logged_event, &ours);
	if (count < 0) {
		dprintf("measured boot: the event log could not be read: %s\n",
			strerror(count));
		return;
	}
	dprintf("measured boot: the event log holds %d entries, %d of them in "
		"PCRs %u and %u\n", (int)count, (int)ours,
		(unsigned)kMeasuredBootConfigurationPcr,
		(unsigned)kMeasuredBootImagesPcr);
}


// The kernel's or a module's bytes, exactly as they will be loaded. A file
// that cannot be measured is not refused: the PCR then differs from any
// prediction, which is what a verifier has to see.
status_code
measure_file(const loaded_file& file)
{
	char description[kDescriptionLength];
	snprintf(description, sizeof(description), "%s %s",
		file.kind == LOADED_KERNEL ? "kernel" : "module", file.path);
	measure(kMeasuredBootImagesPcr, kTpmEventIpl, file.data, file.size,
		description);
	return V_OK;
}

}	// namespace


void
measured_boot_init()
{
	if (sLookedUp)
		return;
	sLookedUp = true;
	sActive = platform_tpm_present();
	if (!sActive) {
		dprintf("measured boot: no TPM, nothing measured\n");
		return;
	}
	load_check_set(LOAD_CHECK_MEASURE, measure_file);
}


bool
measured_boot_active()
{
	return sActive;
}


void
measured_boot_hand_off(BootChoices& choices)
{
	if (!measured_boot_active())
		return;

	measure_settings();
	measure_boot_volume(choices);

	// the separator's data is four zero bytes, as the firmware's own
	static const uint8 kSeparator[4] = { 0, 0, 0, 0 };
	const uint32 kPcrs[] = { kMeasuredBootConfigurationPcr,
		kMeasuredBootImagesPcr };
	for (uint32 pcr : kPcrs) {
		if (platform_tpm_measure(pcr, kTpmEventSeparator, kSeparator,
				sizeof(kSeparator), kSeparator, sizeof(kSeparator)) == V_OK)
			sEvents++;
		else
			dprintf("measured boot: no separator in PCR %u\n", (unsigned)pcr);
	}
	dprintf("measured boot: %d events\n", (int)sEvents);

	if (report_wanted())
		report();
}


void
measured_boot_reset()
{
	sLookedUp = false;
	sActive = false;
	sEvents = 0;
	platform_tpm_reset();
}
