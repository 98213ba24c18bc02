/*
 * The loader's firmware variables: GetVariable/SetVariable under the
 * loader's vendor GUID, with ASCII names widened to the firmware's UCS-2.
 */
#include <boot/loader_variables.h>

#include <string.h>

#include "efi_platform.h"

namespace {

// Reads and writes named values through the firmware's runtime services. Both entry points refuse
// with V_BAD_VALUE when kRuntimeServices is null or the name is too long. Otherwise they pass the
// widened name and this GUID to the firmware and translate its answer with from_efi.
EFI_GUID kLoaderVariableGuid = { 0xc6479e16, 0x431b, 0x4deb,
	{ 0xb0, 0xc1, 0xa4, 0x07, 0xd4, 0x3e, 0x91, 0x1a } };

const size_t kMaxNameLength = 31;


bool
widen(const char* name, CHAR16* buffer)
{
	size_t length = strlen(name);
	if (length > kMaxNameLength)
		return false;
	// Running to i <= length copies the terminator too, so 31 characters fill the callers' 32
	// elements exactly. The cast prevents sign extension: byte 0xe9 becomes 0x00e9, not 0xffe9.
	for (size_t i = 0; i <= length; i++)
		buffer[i] = (unsigned char)name[i];
	return true;
}


status_code
from_efi(EFI_STATUS status)
{
	switch (status) {
		case EFI_SUCCESS:
			return V_OK;
		case EFI_NOT_FOUND:
			return V_ENTRY_NOT_FOUND;
		case EFI_BUFFER_TOO_SMALL:
			return V_BUFFER_OVERFLOW;
		case EFI_UNSUPPORTED:
			return V_NOT_SUPPORTED;
		case EFI_WRITE_PROTECTED:
			return V_READ_ONLY_DEVICE;
		case EFI_OUT_OF_RESOURCES:
			return V_NO_MEMORY;
		case EFI_INVALID_PARAMETER:
			return V_BAD_VALUE;
		default:
			return V_ERROR;
	}
}

}	// namespace


status_code
platform_get_loader_variable(const char* name, void* buffer, size_t* _size)
{
	CHAR16 wideName[kMaxNameLength + 1];
	if (kRuntimeServices == nullptr || !widen(name, wideName))
		return V_BAD_VALUE;

	// Goes in as the buffer's capacity and comes back as the value's length; with
	// EFI_BUFFER_TOO_SMALL it is the length needed.
	UINTN size = *_size;
	UINT32 attributes = 0;
	EFI_STATUS status = kRuntimeServices->GetVariable(wideName,
		&kLoaderVariableGuid, &attributes, &size, buffer);
	*_size = size;
	return from_efi(status);
}


status_code
platform_set_loader_variable(const char* name, const void* data, size_t size,
	bool nonVolatile)
{
	CHAR16 wideName[kMaxNameLength + 1];
	if (kRuntimeServices == nullptr || !widen(name, wideName))
		return V_BAD_VALUE;

	UINT32 attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS
		| EFI_VARIABLE_RUNTIME_ACCESS;
	if (nonVolatile)
		attributes |= EFI_VARIABLE_NON_VOLATILE;
	EFI_STATUS status = kRuntimeServices->SetVariable(wideName,
		&kLoaderVariableGuid, attributes, size, const_cast<void*>(data));
	// deleting what is not there is no failure
	if (size == 0 && status == EFI_NOT_FOUND)
		return V_OK;
	return from_efi(status);
}
