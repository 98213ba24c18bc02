/*
 * The loader's side of Secure Boot: the firmware's word read once a boot,
 * the signature of a loaded file found (the package entry's attribute, else
 * a detached NAME.sig beside NAME) and the verdict logged.
 */
#include <boot/secure_boot.h>

#include <boot/load_check.h>
#include <boot/vfs.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <support/type_codes.h>
#include <sys/stat.h>
#include <unistd.h>

#include "signature_blob.h"
#include "verify.h"

using namespace SecureBoot;

namespace {

const char* const kSignatureAttribute = "KAVRO:signature";
const char* const kSignatureSuffix = ".sig";
const size_t kPathLength = 256;

bool sRead = false;
secure_boot_variables sVariables;


void
read_variables()
{
	if (sRead)
		return;
	sRead = true;
	memset(&sVariables, 0, sizeof(sVariables));

	status_code status = platform_read_secure_boot(&sVariables);
	if (status != V_OK) {
		// the firmware cannot say it is on, so it does not enforce it either
		dprintf("secure boot: the firmware's state cannot be read (%s)\n",
			strerror(status));
		memset(&sVariables, 0, sizeof(sVariables));
	}
	if (!sVariables.enabled) {
		dprintf("secure boot: off, signatures not checked\n");
		return;
	}

	dprintf("secure boot: on, the kernel and modules must be signed "
		"(db %zu bytes, dbx %zu bytes)\n", sVariables.db_size,
		sVariables.dbx_size);
	signature_database db = { sVariables.db, sVariables.db_size };
	signature_database dbx = { sVariables.dbx, sVariables.dbx_size };
	if (sVariables.unreadable)
		dprintf("secure boot: db or dbx cannot be read; every file will be "
			"refused\n");
	else if (!database_is_valid(db) || !database_is_valid(dbx)) {
		dprintf("secure boot: %s is damaged; every file will be refused\n",
			database_is_valid(db) ? "dbx" : "db");
	}
}


// The blob of a file: its package entry's attribute, else NAME.sig, in
// *_blob (malloc'ed). V_ENTRY_NOT_FOUND when there is none, V_BAD_DATA when
// it cannot be read whole.
status_code
read_blob(const loaded_file& file, uint8** _blob, size_t* _size)
{
	uint8* blob = (uint8*)malloc(kMaxBlobSize);
	if (blob == nullptr)
		return V_NO_MEMORY;

	ssize_t size = V_ENTRY_NOT_FOUND;
	if (file.node != nullptr) {
		size = file.node->ReadAttribute(kSignatureAttribute, V_RAW_TYPE, blob,
			kMaxBlobSize);
	}
	if (size == V_ENTRY_NOT_FOUND) {
		char path[kPathLength];
		int fd = -1;
		if (snprintf(path, sizeof(path), "%s%s", file.path, kSignatureSuffix)
				< (int)sizeof(path))
			fd = open_from(file.directory, path, O_RDONLY);
		if (fd >= 0) {
			struct stat stat;
			if (fstat(fd, &stat) != 0 || !S_ISREG(stat.st_mode)
				|| stat.st_size > (off_t)kMaxBlobSize)
				size = V_BAD_DATA;
			else if ((size = read_pos(fd, 0, blob, stat.st_size))
					!= stat.st_size)
				size = V_BAD_DATA;
			close(fd);
		}
	}

	if (size < 0) {
		free(blob);
		return size == V_ENTRY_NOT_FOUND ? V_ENTRY_NOT_FOUND : V_BAD_DATA;
	}
	*_blob = blob;
	*_size = size;
	return V_OK;
}

}	// namespace


void
secure_boot_init()
{
	if (secure_boot_enabled())
		load_check_set(LOAD_CHECK_VERIFY, secure_boot_check_file);
}


bool
secure_boot_enabled()
{
	read_variables();
	return sVariables.enabled;
}


status_code
secure_boot_check_file(const loaded_file& file)
{
	if (!secure_boot_enabled())
		return V_OK;

	uint8* blob = nullptr;
	size_t blobSize = 0;
	status_code status = read_blob(file, &blob, &blobSize);
	verdict result = VERDICT_DAMAGED_SIGNATURE;
	if (sVariables.unreadable)
		result = VERDICT_DAMAGED_DATABASE;
	else if (status == V_OK || status == V_ENTRY_NOT_FOUND) {
		signature_database db = { sVariables.db, sVariables.db_size };
		signature_database dbx = { sVariables.dbx, sVariables.dbx_size };
		result = verify_file(file.data, file.size, blob, blobSize, db, dbx);
	}
	free(blob);

	if (result == VERDICT_ACCEPTED) {
		dprintf("secure boot: verified %s\n", file.path);
		return V_OK;
	}
	char line[kPathLength + 64];
	snprintf(line, sizeof(line), "secure boot: refused %s: %s", file.path,
		verdict_reason(result));
	dprintf("%s\n", line);
	printf("%s\n", line);
	return V_NOT_ALLOWED;
}


void
secure_boot_reset()
{
	free(sVariables.db);
	free(sVariables.dbx);
	memset(&sVariables, 0, sizeof(sVariables));
	sRead = false;
}
