/*
 * The firmware's Secure Boot state: the global variables SecureBoot and
 * SetupMode, and the signature databases db and dbx of the image security
 * database GUID, read for the loader's own checks (boot/secure_boot.h).
 */
#include <boot/secure_boot.h>

#include <stdlib.h>
#include <string.h>

#include "efi_platform.h"

namespace {

EFI_GUID kGlobalVariableGuid = { 0x8be4df61, 0x93ca, 0x11d2,
	{ 0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c } };
EFI_GUID kImageSecurityDatabaseGuid = { 0xd719b2cb, 0x3d3a, 0x4596,
	{ 0xa3, 0xbc, 0xda, 0xd0, 0x0e, 0x67, 0x65, 0x6f } };

// far more than any firmware's db holds; a larger one is not read
const UINTN kMaxDatabaseSize = 1024 * 1024;


// the firmware's UCS-2 for a short ASCII name
struct wide_name {
	explicit wide_name(const char* name)
	{
		size_t i = 0;
		for (; name[i] != '\0' && i < sizeof(text) / sizeof(text[0]) - 1; i++)
			text[i] = (unsigned char)name[i];
		text[i] = 0;
	}

	CHAR16 text[16];
};


// a one-byte variable: its value, or -1 when it is missing or not one byte
int
read_byte(const char* asciiName)
{
	wide_name name(asciiName);
	uint8 value[2];
	UINTN size = sizeof(value);
	UINT32 attributes = 0;
	EFI_STATUS status = kRuntimeServices->GetVariable(name.text,
		&kGlobalVariableGuid, &attributes, &size, value);
	if (status != EFI_SUCCESS || size != 1)
		return -1;
	return value[0];
}


// A database whole, in memory from malloc, or null when it is missing (or
// empty). False when it is there but cannot be read.
bool
read_database(const char* asciiName, uint8** _data, size_t* _size)
{
	wide_name name(asciiName);
	*_data = nullptr;
	*_size = 0;
	UINTN size = 0;
	UINT32 attributes = 0;
	EFI_STATUS status = kRuntimeServices->GetVariable(name.text,
		&kImageSecurityDatabaseGuid, &attributes, &size, nullptr);
	if (status == EFI_NOT_FOUND || (status == EFI_SUCCESS && size == 0))
		return true;
	if (status != EFI_BUFFER_TOO_SMALL || size > kMaxDatabaseSize)
		return false;

	uint8* data = (uint8*)malloc(size);
	if (data == nullptr)
		return false;
	UINTN read = size;
	status = kRuntimeServices->GetVariable(name.text,
		&kImageSecurityDatabaseGuid, &attributes, &read, data);
	if (status != EFI_SUCCESS || read != size) {
		free(data);
		return false;
	}
	*_data = data;
	*_size = size;
	return true;
}

}	// namespace


status_code
platform_read_secure_boot(secure_boot_variables* variables)
{
	memset(variables, 0, sizeof(*variables));
	if (kRuntimeServices == nullptr)
		return V_NO_INIT;

	// a firmware without Secure Boot has neither variable
	variables->enabled = read_byte("SecureBoot") == 1
		&& read_byte("SetupMode") == 0;
	if (!variables->enabled)
		return V_OK;

	// a missing db trusts nothing, a missing dbx revokes nothing; one that
	// cannot be read leaves the check nothing it could rely on
	bool dbRead = read_database("db", &variables->db, &variables->db_size);
	bool dbxRead = read_database("dbx", &variables->dbx,
		&variables->dbx_size);
	variables->unreadable = !dbRead || !dbxRead;
	return V_OK;
}
