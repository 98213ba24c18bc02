/*
 * The firmware's TCG2 protocol (TPM 2.0), as far as the loader uses it. Shared with the firmware substitute's fake.
 */
#ifndef KAVRO_UEFI_TCG2_H
#define KAVRO_UEFI_TCG2_H

#include <efi.h>

#define EFI_TCG2_PROTOCOL_GUID \
	{ 0x607f766c, 0x7455, 0x42be, \
		{ 0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f } }

// EventLogFormat of GetEventLog; SupportedEventLogs bits
#define EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2	0x00000001
#define EFI_TCG2_EVENT_LOG_FORMAT_TCG_2		0x00000002

// HashAlgorithmBitmap and ActivePcrBanks bits
#define EFI_TCG2_BOOT_HASH_ALG_SHA1		0x00000001
#define EFI_TCG2_BOOT_HASH_ALG_SHA256	0x00000002

// TPM_ALG_ID values in the event log and in TPM commands
#define TPM_ALG_SHA1	0x0004
#define TPM_ALG_SHA256	0x000b

// The 16 bytes (with their NUL) that open the event of the log's first
// entry, the one that declares which digests the other entries carry.
static const UINT8 kTcg2LogHeaderSignature[16] = { 'S', 'p', 'e', 'c', ' ',
	'I', 'D', ' ', 'E', 'v', 'e', 'n', 't', '0', '3', 0 };

struct EFI_TCG2_VERSION {
	UINT8	Major;
	UINT8	Minor;
};

struct EFI_TCG2_BOOT_SERVICE_CAPABILITY {
	UINT8				Size;
	EFI_TCG2_VERSION	StructureVersion;
	EFI_TCG2_VERSION	ProtocolVersion;
	UINT32				HashAlgorithmBitmap;
	UINT32				SupportedEventLogs;
	BOOLEAN				TPMPresentFlag;
	UINT16				MaxCommandSize;
	UINT16				MaxResponseSize;
	UINT32				ManufacturerID;
	UINT32				NumberOfPCRBanks;
	UINT32				ActivePcrBanks;
};

// the event records are packed; the capability record above is not, as
// the firmware lays it out
#pragma pack(push, 1)

struct EFI_TCG2_EVENT_HEADER {
	UINT32	HeaderSize;
	UINT16	HeaderVersion;
	UINT32	PCRIndex;
	UINT32	EventType;
};

struct EFI_TCG2_EVENT {
	UINT32					Size;
	EFI_TCG2_EVENT_HEADER	Header;
	UINT8					Event[1];
};

#pragma pack(pop)

static_assert(sizeof(EFI_TCG2_BOOT_SERVICE_CAPABILITY) == 36,
	"EFI_TCG2_BOOT_SERVICE_CAPABILITY has its fields' natural alignment");
static_assert(sizeof(EFI_TCG2_EVENT_HEADER) == 14,
	"EFI_TCG2_EVENT_HEADER is packed");

#define EFI_TCG2_EVENT_HEADER_VERSION	1
// the size of EFI_TCG2_EVENT before its data
#define EFI_TCG2_EVENT_PREFIX_SIZE	(sizeof(UINT32) + sizeof(EFI_TCG2_EVENT_HEADER))

struct EFI_TCG2_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_TCG2_GET_CAPABILITY)(EFI_TCG2_PROTOCOL* self,
	EFI_TCG2_BOOT_SERVICE_CAPABILITY* capability);
typedef EFI_STATUS (EFIAPI *EFI_TCG2_GET_EVENT_LOG)(EFI_TCG2_PROTOCOL* self,
	UINT32 eventLogFormat, EFI_PHYSICAL_ADDRESS* eventLogLocation,
	EFI_PHYSICAL_ADDRESS* eventLogLastEntry, BOOLEAN* eventLogTruncated);
typedef EFI_STATUS (EFIAPI *EFI_TCG2_HASH_LOG_EXTEND_EVENT)(
	EFI_TCG2_PROTOCOL* self, UINT64 flags, EFI_PHYSICAL_ADDRESS dataToHash,
	UINT64 dataToHashLength, EFI_TCG2_EVENT* event);
typedef EFI_STATUS (EFIAPI *EFI_TCG2_SUBMIT_COMMAND)(EFI_TCG2_PROTOCOL* self,
	UINT32 inputSize, UINT8* input, UINT32 outputSize, UINT8* output);
typedef EFI_STATUS (EFIAPI *EFI_TCG2_GET_ACTIVE_PCR_BANKS)(
	EFI_TCG2_PROTOCOL* self, UINT32* activePcrBanks);
typedef EFI_STATUS (EFIAPI *EFI_TCG2_SET_ACTIVE_PCR_BANKS)(
	EFI_TCG2_PROTOCOL* self, UINT32 activePcrBanks);
typedef EFI_STATUS (EFIAPI *EFI_TCG2_GET_RESULT_OF_SET_ACTIVE_PCR_BANKS)(
	EFI_TCG2_PROTOCOL* self, UINT32* operationPresent, UINT32* response);

struct EFI_TCG2_PROTOCOL {
	EFI_TCG2_GET_CAPABILITY						GetCapability;
	EFI_TCG2_GET_EVENT_LOG						GetEventLog;
	EFI_TCG2_HASH_LOG_EXTEND_EVENT				HashLogExtendEvent;
	EFI_TCG2_SUBMIT_COMMAND						SubmitCommand;
	EFI_TCG2_GET_ACTIVE_PCR_BANKS				GetActivePcrBanks;
	EFI_TCG2_SET_ACTIVE_PCR_BANKS				SetActivePcrBanks;
	EFI_TCG2_GET_RESULT_OF_SET_ACTIVE_PCR_BANKS	GetResultOfSetActivePcrBanks;
};

#endif
