/*
 * A TPM 2.0 behind the TCG2 protocol, for the firmware substitute: PCR banks
 * (SHA-1 and SHA-256) that start at zero, HashLogExtendEvent that hashes,
 * extends and logs, GetEventLog in the crypto agile format, and the one TPM
 * command the loader sends (TPM2_PCR_Read of one bank). It records
 * every extend. Install it on a FakeFirmware that outlives it; it must
 * outlive the loader's run.
 */
#ifndef KAVRO_FAKEFW_FAKE_TCG2_H
#define KAVRO_FAKEFW_FAKE_TCG2_H

#include <efi.h>
#include <support/types.h>

#include <array>
#include <string>
#include <vector>

#include "tcg2.h"

class FakeFirmware;

class FakeTcg2 {
public:
	typedef std::array<uint8, 20> Sha1;
	typedef std::array<uint8, 32> Sha256;

	struct Event {
		uint32				pcr;
		uint32				type;
		Sha1				sha1;
		Sha256				sha256;
		std::vector<uint8>	data;		// the event's data, as logged
		uint64				size;		// the bytes hashed
	};

	explicit FakeTcg2(FakeFirmware& firmware);

	// EFI_TCG2_BOOT_HASH_ALG_* bits of the banks that are extended
	void SetActiveBanks(uint32 banks) { fActiveBanks = banks; }
	// GetCapability says there is no TPM (a protocol without a device)
	void SetPresent(bool present) { fPresent = present; }

	const std::vector<Event>& Events() const { return fEvents; }
	const Sha1& PcrSha1(uint32 pcr) const { return fSha1[pcr]; }
	const Sha256& PcrSha256(uint32 pcr) const { return fSha256[pcr]; }

	// the event's data as text: the description up to its NUL, or hex
	static std::string EventText(const Event& event);
	static std::string Hex(const uint8* bytes, size_t size);
	static Sha1 HashSha1(const void* data, size_t size);
	static Sha256 HashSha256(const void* data, size_t size);

private:
	struct Protocol {
		EFI_TCG2_PROTOCOL	interface;
		FakeTcg2*			owner;
	};

	static FakeTcg2* _Owner(EFI_TCG2_PROTOCOL* self);
	static EFI_STATUS EFIAPI _GetCapability(EFI_TCG2_PROTOCOL* self,
		EFI_TCG2_BOOT_SERVICE_CAPABILITY* capability);
	static EFI_STATUS EFIAPI _GetEventLog(EFI_TCG2_PROTOCOL* self,
		UINT32 format, EFI_PHYSICAL_ADDRESS* location,
		EFI_PHYSICAL_ADDRESS* lastEntry, BOOLEAN* truncated);
	static EFI_STATUS EFIAPI _HashLogExtendEvent(EFI_TCG2_PROTOCOL* self,
		UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 size,
		EFI_TCG2_EVENT* event);
	static EFI_STATUS EFIAPI _SubmitCommand(EFI_TCG2_PROTOCOL* self,
		UINT32 inputSize, UINT8* input, UINT32 outputSize, UINT8* output);
	static EFI_STATUS EFIAPI _GetActivePcrBanks(EFI_TCG2_PROTOCOL* self,
		UINT32* banks);
	static EFI_STATUS EFIAPI _Unsupported(EFI_TCG2_PROTOCOL* self,
		UINT32 value);
	static EFI_STATUS EFIAPI _UnsupportedResult(EFI_TCG2_PROTOCOL* self,
		UINT32* operation, UINT32* response);

	void _BuildLog();

	Protocol				fProtocol;
	uint32					fActiveBanks = EFI_TCG2_BOOT_HASH_ALG_SHA1
								| EFI_TCG2_BOOT_HASH_ALG_SHA256;
	bool					fPresent = true;
	std::array<Sha1, 24>	fSha1 = {};
	std::array<Sha256, 24>	fSha256 = {};
	std::vector<Event>		fEvents;
	std::vector<uint8>		fLog;
	size_t					fLastEntry = 0;
};

#endif
