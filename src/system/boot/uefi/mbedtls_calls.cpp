/*
 * Calls into mbedTLS with interrupts held off, and what the library asks of
 * a C library beyond the loader's own routines.
 *
 * Debian's static mbedTLS is built for the ordinary x86-64 ABI, like its
 * zlib, and keeps locals in the red zone, which the firmware's interrupts
 * overwrite (see zlib_calls.cpp). Every entry point the loader calls is
 * wrapped at the link (cmake/efi.cmake); tests/build/check_efi_red_zone.py
 * fails the build's tests when one is called past its wrapper.
 *
 * Secure Boot uses SHA-256, certificate parsing and signature checks, but
 * the library's objects are whole translation units and bring their file,
 * clock and lock calls along (certificates from files and directories,
 * validity dates, mutexes). Those are never reached from the calls wrapped
 * here; they fail as a system without files or a clock would.
 */
#include "held_calls.h"

#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>

#include <boot/platform.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>


KAVRO_HELD_CALL(int, mbedtls_sha256_ret,
	(const unsigned char* input, size_t length, unsigned char output[32],
		int is224),
	(input, length, output, is224))
KAVRO_HELD_CALL_VOID(mbedtls_x509_crt_init, (mbedtls_x509_crt* crt), (crt))
KAVRO_HELD_CALL(int, mbedtls_x509_crt_parse_der,
	(mbedtls_x509_crt* chain, const unsigned char* buffer, size_t length),
	(chain, buffer, length))
KAVRO_HELD_CALL_VOID(mbedtls_x509_crt_free, (mbedtls_x509_crt* crt), (crt))
KAVRO_HELD_CALL(const mbedtls_md_info_t*, mbedtls_md_info_from_type,
	(mbedtls_md_type_t type), (type))
KAVRO_HELD_CALL(unsigned char, mbedtls_md_get_size,
	(const mbedtls_md_info_t* info), (info))
KAVRO_HELD_CALL(int, mbedtls_md,
	(const mbedtls_md_info_t* info, const unsigned char* input, size_t length,
		unsigned char* output),
	(info, input, length, output))
KAVRO_HELD_CALL(int, mbedtls_pk_verify,
	(mbedtls_pk_context* context, mbedtls_md_type_t md,
		const unsigned char* hash, size_t hashLength,
		const unsigned char* signature, size_t signatureLength),
	(context, md, hash, hashLength, signature, signatureLength))
KAVRO_HELD_CALL(int, mbedtls_pk_verify_ext,
	(mbedtls_pk_type_t type, const void* options, mbedtls_pk_context* context,
		mbedtls_md_type_t md, const unsigned char* hash, size_t hashLength,
		const unsigned char* signature, size_t signatureLength),
	(type, options, context, md, hash, hashLength, signature,
		signatureLength))


// #pragma mark - the C library the objects expect


extern "C" {

int*
__errno_location(void)
{
	return &errno;
}


// the fortified forms the distribution's build emits: the same checks its
// C library makes, ending the loader as a smashed stack does
void*
__memcpy_chk(void* destination, const void* source, size_t size,
	size_t destinationSize)
{
	if (size > destinationSize)
		panic("mbedtls: memcpy past its buffer");
	return memcpy(destination, source, size);
}


void*
__memset_chk(void* destination, int value, size_t size,
	size_t destinationSize)
{
	if (size > destinationSize)
		panic("mbedtls: memset past its buffer");
	return memset(destination, value, size);
}


int
__snprintf_chk(char* buffer, size_t size, int flags, size_t bufferSize,
	const char* format, ...)
{
	if (size > bufferSize)
		panic("mbedtls: snprintf past its buffer");
	va_list args;
	va_start(args, format);
	int length = vsnprintf(buffer, size, format, args);
	va_end(args);
	return length;
}


// the library's self tests print; they are never run
int
__printf_chk(int flags, const char* format, ...)
{
	va_list args;
	va_start(args, format);
	int length = vprintf(format, args);
	va_end(args);
	return length;
}


int
rand(void)
{
	panic("mbedtls: rand() called; only its self tests use it");
}


// no clock the loader could trust: the library learns that the time is
// unknown
int64_t
time(int64_t* result)
{
	if (result != nullptr)
		*result = -1;
	return -1;
}


struct tm*
gmtime_r(const int64_t*, struct tm*)
{
	return nullptr;
}


// no files: certificates and keys come from memory only
void*
fopen(const char*, const char*)
{
	errno = V_ENTRY_NOT_FOUND;
	return nullptr;
}


#define KAVRO_NO_FILE_CALL(result, name, parameters) \
	result name parameters \
	{ \
		panic("mbedtls: " #name "() without a file"); \
	}

KAVRO_NO_FILE_CALL(int, fclose, (void*))
KAVRO_NO_FILE_CALL(int, ferror, (void*))
KAVRO_NO_FILE_CALL(char*, fgets, (char*, int, void*))
KAVRO_NO_FILE_CALL(size_t, fread, (void*, size_t, size_t, void*))
KAVRO_NO_FILE_CALL(size_t, fwrite, (const void*, size_t, size_t, void*))
KAVRO_NO_FILE_CALL(int, fseek, (void*, long, int))
KAVRO_NO_FILE_CALL(long, ftell, (void*))


int
stat(const char*, void*)
{
	errno = V_ENTRY_NOT_FOUND;
	return -1;
}


// one thread, no locks
int
pthread_mutex_init(void*, const void*)
{
	return 0;
}


int
pthread_mutex_destroy(void*)
{
	return 0;
}


int
pthread_mutex_lock(void*)
{
	return 0;
}


int
pthread_mutex_unlock(void*)
{
	return 0;
}

}	// extern "C"
