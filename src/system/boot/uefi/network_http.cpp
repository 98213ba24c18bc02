/*
 * HTTP through the firmware's HTTP protocol: a child of the network
 * interface's HTTP service binding, configured with the address the
 * firmware's own network start used, one GET, then the response's headers
 * and its body in pieces. The firmware hands the body on as it came: a
 * "chunked" body is decoded here.
 */
#include "network.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cpu.h"
#include "efi_http.h"
#include "efi_platform.h"

namespace {

EFI_GUID kHttpServiceBindingGUID = EFI_HTTP_SERVICE_BINDING_PROTOCOL_GUID;
EFI_GUID kHttpGUID = EFI_HTTP_PROTOCOL_GUID;
EFI_GUID kDevicePathGUID = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID kPxeGUID = EFI_PXE_BASE_CODE_PROTOCOL_GUID;

// how long a request or a piece of the body may take to come
const bigtime_t kHttpTimeout = 10000000;
// what the firmware is told to wait for (its own connection timeout)
const UINT32 kFirmwareTimeout = 5000;
// a body piece at most (the memory is there already; larger pieces only
// make the progress line move less often)
const uint64 kPieceSize = 1024 * 1024;
// a chunked body passes through this much memory at a time
const size_t kChunkedPiece = 64 * 1024;
// how long a configuration waits for the interface's address
const int32 kConfigureTries = 30;
const UINTN kConfigureWait = 100000;

const char* const kUserAgent = "Kavro boot loader";


void EFIAPI
mark_done(EFI_EVENT event, void* context)
{
	*(volatile bool*)context = true;
}


// A firmware token with its event; the flag is set when the firmware is
// done with it.
struct Token {
	EFI_HTTP_TOKEN		token;
	volatile bool		done;
	bool				valid;

	Token()
		:
		done(false),
		valid(false)
	{
		memset(&token, 0, sizeof(token));
		valid = kBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
			mark_done, (void*)&done, &token.Event) == EFI_SUCCESS;
	}

	~Token()
	{
		if (valid)
			kBootServices->CloseEvent(token.Event);
	}

	void Reset(EFI_HTTP_MESSAGE* message)
	{
		done = false;
		token.Status = EFI_SUCCESS;
		token.Message = message;
	}
};


// the firmware's answer to the token, EFI_TIMEOUT when it took too long
EFI_STATUS
wait_for(EFI_HTTP_PROTOCOL* http, Token& token)
{
	bigtime_t start = system_time();
	while (!token.done) {
		http->Poll(http);
		if (token.done)
			break;
		if (system_time() - start > kHttpTimeout) {
			http->Cancel(http, &token.token);
			return EFI_TIMEOUT;
		}
	}
	return token.token.Status;
}


// The HTTP service binding of the network interface the loader came
// through: on the loader's device handle, or on the handle whose path
// leads to it.
EFI_SERVICE_BINDING*
find_service_binding(EFI_HANDLE handle, const EFI_DEVICE_PATH* path)
{
	EFI_SERVICE_BINDING* binding;
	if (kBootServices->HandleProtocol(handle, &kHttpServiceBindingGUID,
			(void**)&binding) == EFI_SUCCESS && binding != nullptr)
		return binding;

	UINTN size = 0;
	if (kBootServices->LocateHandle(ByProtocol, &kHttpServiceBindingGUID,
			nullptr, &size, nullptr) != EFI_BUFFER_TOO_SMALL
		|| size < sizeof(EFI_HANDLE))
		return nullptr;
	EFI_HANDLE* handles = (EFI_HANDLE*)malloc(size);
	if (handles == nullptr)
		return nullptr;
	binding = nullptr;
	if (kBootServices->LocateHandle(ByProtocol, &kHttpServiceBindingGUID,
			nullptr, &size, handles) == EFI_SUCCESS) {
		size_t bestLength = 0;
		for (size_t i = 0; i < size / sizeof(EFI_HANDLE); i++) {
			EFI_DEVICE_PATH* candidatePath;
			EFI_SERVICE_BINDING* candidate;
			if (kBootServices->HandleProtocol(handles[i], &kDevicePathGUID,
					(void**)&candidatePath) != EFI_SUCCESS
				|| !efi_device_path_compare(path, candidatePath, true)
				|| kBootServices->HandleProtocol(handles[i],
					&kHttpServiceBindingGUID, (void**)&candidate)
					!= EFI_SUCCESS)
				continue;
			size_t length = efi_device_path_length(candidatePath);
			if (length > bestLength) {
				bestLength = length;
				binding = candidate;
			}
		}
	}
	free(handles);
	return binding;
}


// The address the firmware's own start used: the IPv4 node of the loader's
// path (HTTP boot), else the PXE base code's station address; false when
// neither says (the interface's default address is used then).
bool
local_address(EFI_HANDLE handle, const EFI_DEVICE_PATH* path,
	EFI_HTTPv4_ACCESS_POINT& point)
{
	const uint8 kZero[4] = {};
	for (const EFI_DEVICE_PATH* node = path; !efi_device_path_is_end(node);
			node = efi_device_path_next(node)) {
		if (efi_device_path_type(node) != EFI_DEVICE_PATH_TYPE_MESSAGING
			|| node->SubType != EFI_DEVICE_PATH_SUBTYPE_IPV4
			|| efi_device_path_node_length(node) < sizeof(IPv4_DEVICE_PATH))
			continue;
		IPv4_DEVICE_PATH ipv4;
		memcpy(&ipv4, node, sizeof(ipv4));
		if (memcmp(&ipv4.LocalIpAddress, kZero, 4) == 0
			|| memcmp(&ipv4.SubnetMask, kZero, 4) == 0)
			break;
		point.LocalAddress = ipv4.LocalIpAddress;
		point.LocalSubnet = ipv4.SubnetMask;
		return true;
	}

	EFI_PXE_BASE_CODE_PROTOCOL* pxe;
	if (kBootServices->HandleProtocol(handle, &kPxeGUID, (void**)&pxe)
			!= EFI_SUCCESS || pxe == nullptr || pxe->Mode == nullptr
		|| pxe->Mode->UsingIpv6
		|| memcmp(&pxe->Mode->StationIp.v4, kZero, 4) == 0)
		return false;
	point.LocalAddress = pxe->Mode->StationIp.v4;
	point.LocalSubnet = pxe->Mode->SubnetMask.v4;
	return true;
}


bool
same_text(const char* a, const char* b)
{
	for (; *a != '\0' && *b != '\0'; a++, b++) {
		if (tolower((unsigned char)*a) != tolower((unsigned char)*b))
			return false;
	}
	return *a == *b;
}


// what the status code means for the file
status_code
http_status_result(EFI_HTTP_STATUS_CODE code)
{
	switch (code) {
		case HTTP_STATUS_200_OK:
			return V_OK;
		case HTTP_STATUS_404_NOT_FOUND:
		case HTTP_STATUS_410_GONE:
			return V_ENTRY_NOT_FOUND;
		default:
			return V_PERMISSION_DENIED;
	}
}


status_code
connection_failure(EFI_STATUS status, uint64 bytes)
{
	if (bytes > 0)
		return V_PARTIAL_READ;
	switch (status) {
		case EFI_TIMEOUT:
		case EFI_CONNECTION_REFUSED:
		case EFI_NO_MAPPING:
		case EFI_NOT_FOUND:
		case EFI_ICMP_ERROR:
			return V_TIMED_OUT;
		default:
			return V_PARTIAL_READ;
	}
}


// Decodes a "chunked" body (RFC 9112, 7.1): hexadecimal sizes with
// extensions, each chunk followed by CRLF, a last chunk of size 0, trailer
// lines up to an empty one.
class ChunkDecoder {
public:
	ChunkDecoder()
		:
		fState(kSize),
		fRemaining(0),
		fDigits(0),
		fLineLength(0)
	{
	}

	bool Done() const { return fState == kDone; }

	// V_OK, V_BAD_DATA (not a chunked body), or a buffer's error
	status_code Feed(const uint8* data, size_t size, NetworkBuffer& buffer,
		uint64 limit)
	{
		size_t i = 0;
		while (i < size && fState != kDone) {
			uint8 c = data[i];
			switch (fState) {
				case kSize:
					if (isxdigit(c)) {
						if (++fDigits > 15)
							return V_BAD_DATA;
						fRemaining = fRemaining * 16
							+ (isdigit(c) ? c - '0' : tolower(c) - 'a' + 10);
					} else if (fDigits == 0) {
						return V_BAD_DATA;
					} else {
						fState = c == '\r' || c == '\n' ? kSizeEnd
							: kExtension;
						continue;
					}
					i++;
					break;
				case kExtension:
					if (c == '\r' || c == '\n')
						fState = kSizeEnd;
					else
						i++;
					break;
				case kSizeEnd:
					if (c == '\r') {
						i++;
						break;
					}
					if (c != '\n')
						return V_BAD_DATA;
					i++;
					fDigits = 0;
					if (fRemaining == 0) {
						fState = kTrailer;
						fLineLength = 0;
					} else
						fState = kData;
					break;
				case kData:
				{
					size_t length = size - i;
					if (length > fRemaining)
						length = fRemaining;
					if (buffer.Size() + length > limit)
						return V_FILE_TOO_LARGE;
					status_code status = buffer.Grow(length);
					if (status != V_OK)
						return status;
					memcpy(buffer.Data() + buffer.Size(), data + i, length);
					buffer.SetSize(buffer.Size() + length);
					fRemaining -= length;
					i += length;
					if (fRemaining == 0)
						fState = kDataEnd;
					break;
				}
				case kDataEnd:
					if (c == '\r') {
						i++;
						break;
					}
					if (c != '\n')
						return V_BAD_DATA;
					i++;
					fState = kSize;
					break;
				case kTrailer:
					i++;
					if (c == '\n') {
						if (fLineLength == 0)
							fState = kDone;
						fLineLength = 0;
					} else if (c != '\r')
						fLineLength++;
					break;
				case kDone:
					break;
			}
		}
		return V_OK;
	}

private:
	enum State { kSize, kExtension, kSizeEnd, kData, kDataEnd, kTrailer,
		kDone };

	State	fState;
	uint64	fRemaining;
	int32	fDigits;
	uint64	fLineLength;
};


// what a response says of its body
struct body_description {
	bool	lengthKnown;
	uint64	length;
	bool	chunked;
};


void
read_headers(EFI_HTTP_MESSAGE& message, body_description& body)
{
	body.lengthKnown = false;
	body.length = 0;
	body.chunked = false;
	for (UINTN i = 0; i < message.HeaderCount; i++) {
		const char* name = (const char*)message.Headers[i].FieldName;
		const char* value = (const char*)message.Headers[i].FieldValue;
		if (name == nullptr || value == nullptr)
			continue;
		if (same_text(name, "Content-Length")) {
			char* end;
			unsigned long long length = strtoull(value, &end, 10);
			if (end != value && *end == '\0') {
				body.lengthKnown = true;
				body.length = length;
			}
		} else if (same_text(name, "Transfer-Encoding")
			&& strstr(value, "chunked") != nullptr) {
			body.chunked = true;
		}
	}
	// the length of a chunked body is the chunks'
	if (body.chunked)
		body.lengthKnown = false;
}


void
free_headers(EFI_HTTP_MESSAGE& message)
{
	if (message.Headers == nullptr)
		return;
	for (UINTN i = 0; i < message.HeaderCount; i++) {
		if (message.Headers[i].FieldName != nullptr)
			kBootServices->FreePool(message.Headers[i].FieldName);
		if (message.Headers[i].FieldValue != nullptr)
			kBootServices->FreePool(message.Headers[i].FieldValue);
	}
	kBootServices->FreePool(message.Headers);
	message.Headers = nullptr;
	message.HeaderCount = 0;
}


// one attempt: configure, request, response; the child is the caller's
status_code
http_attempt(EFI_HTTP_PROTOCOL* http, EFI_HANDLE handle,
	const EFI_DEVICE_PATH* path, const char* url, CHAR16* wideUrl,
	network_transfer& transfer)
{
	NetworkBuffer& buffer = *transfer.buffer;
	NetworkProgress& progress = *transfer.progress;

	EFI_HTTPv4_ACCESS_POINT point;
	memset(&point, 0, sizeof(point));
	point.UseDefaultAddress = !local_address(handle, path, point);
	EFI_HTTP_CONFIG_DATA config;
	memset(&config, 0, sizeof(config));
	config.HttpVersion = HttpVersion11;
	config.TimeOutMillisec = kFirmwareTimeout;
	config.LocalAddressIsIPv6 = FALSE;
	config.AccessPoint.IPv4Node = &point;

	// the interface may still be getting its default address
	EFI_STATUS status = EFI_NO_MAPPING;
	for (int32 i = 0; i < kConfigureTries && status == EFI_NO_MAPPING; i++) {
		if (i > 0)
			kBootServices->Stall(kConfigureWait);
		status = http->Configure(http, &config);
	}
	if (status != EFI_SUCCESS) {
		dprintf("network: %s: the HTTP protocol cannot be configured (%#lx)\n",
			url, (unsigned long)status);
		return status == EFI_NO_MAPPING ? V_TIMED_OUT : V_NOT_SUPPORTED;
	}

	// "http://" HOST[:PORT] "/..."
	char host[256];
	const char* hostStart = url + 7;
	const char* hostEnd = strchr(hostStart, '/');
	size_t hostLength = hostEnd != nullptr ? (size_t)(hostEnd - hostStart)
		: strlen(hostStart);
	if (hostLength == 0 || hostLength >= sizeof(host))
		return V_BAD_VALUE;
	memcpy(host, hostStart, hostLength);
	host[hostLength] = '\0';

	EFI_HTTP_HEADER requestHeaders[3] = {
		{ (CHAR8*)"Host", (CHAR8*)host },
		{ (CHAR8*)"Accept", (CHAR8*)"*/*" },
		{ (CHAR8*)"User-Agent", (CHAR8*)kUserAgent },
	};
	EFI_HTTP_REQUEST_DATA request = { HttpMethodGet, wideUrl };
	EFI_HTTP_MESSAGE requestMessage;
	memset(&requestMessage, 0, sizeof(requestMessage));
	requestMessage.Data.Request = &request;
	requestMessage.HeaderCount = 3;
	requestMessage.Headers = requestHeaders;

	Token requestToken;
	Token responseToken;
	if (!requestToken.valid || !responseToken.valid)
		return V_NO_MEMORY;
	requestToken.Reset(&requestMessage);
	progress.Start();
	status = http->Request(http, &requestToken.token);
	if (status == EFI_SUCCESS)
		status = wait_for(http, requestToken);
	if (status != EFI_SUCCESS) {
		dprintf("network: %s: request failed (%#lx)\n", url,
			(unsigned long)status);
		return connection_failure(status, 0);
	}

	// the status line and headers first
	EFI_HTTP_RESPONSE_DATA response;
	memset(&response, 0, sizeof(response));
	EFI_HTTP_MESSAGE message;
	memset(&message, 0, sizeof(message));
	message.Data.Response = &response;
	responseToken.Reset(&message);
	status = http->Response(http, &responseToken.token);
	if (status == EFI_SUCCESS)
		status = wait_for(http, responseToken);
	if (status != EFI_SUCCESS) {
		dprintf("network: %s: no response (%#lx)\n", url,
			(unsigned long)status);
		free_headers(message);
		return connection_failure(status, 0);
	}
	body_description body;
	read_headers(message, body);
	free_headers(message);
	status_code result = http_status_result(response.StatusCode);
	if (result != V_OK) {
		dprintf("network: %s: HTTP status %d (of the firmware's list)\n", url,
			(int)response.StatusCode);
		return result;
	}
	if (body.lengthKnown && body.length > transfer.limit) {
		dprintf("network: %s: %lu bytes, more than %lu\n", url,
			(unsigned long)body.length, (unsigned long)transfer.limit);
		return V_FILE_TOO_LARGE;
	}
	if (body.lengthKnown) {
		result = buffer.Reserve(body.length > 0 ? body.length : 1);
		if (result != V_OK)
			return result;
		progress.SetTotal(body.length);
	}

	uint8* chunkedPiece = nullptr;
	if (body.chunked) {
		chunkedPiece = (uint8*)malloc(kChunkedPiece);
		if (chunkedPiece == nullptr)
			return V_NO_MEMORY;
	}
	ChunkDecoder decoder;

	result = V_OK;
	while (true) {
		if (body.lengthKnown && buffer.Size() == body.length)
			break;
		if (body.chunked && decoder.Done())
			break;

		uint8* target;
		uint64 room;
		if (body.chunked) {
			target = chunkedPiece;
			room = kChunkedPiece;
		} else {
			if (!body.lengthKnown) {
				result = buffer.Grow(kPieceSize);
				if (result != V_OK)
					break;
			}
			target = buffer.Data() + buffer.Size();
			room = buffer.Capacity() - buffer.Size();
			if (body.lengthKnown && room > body.length - buffer.Size())
				room = body.length - buffer.Size();
		}
		if (room > kPieceSize)
			room = kPieceSize;

		memset(&message, 0, sizeof(message));
		message.BodyLength = room;
		message.Body = target;
		responseToken.Reset(&message);
		status = http->Response(http, &responseToken.token);
		if (status == EFI_SUCCESS)
			status = wait_for(http, responseToken);
		free_headers(message);
		if (status != EFI_SUCCESS) {
			// a body without length ends with the connection
			if (!body.lengthKnown && !body.chunked
				&& status == EFI_CONNECTION_FIN)
				break;
			dprintf("network: %s: body stopped after %lu bytes (%#lx)\n", url,
				(unsigned long)buffer.Size(), (unsigned long)status);
			result = V_PARTIAL_READ;
			break;
		}
		uint64 received = message.BodyLength;
		if (received > room) {
			result = V_PARTIAL_READ;
			break;
		}
		if (body.chunked) {
			result = decoder.Feed(chunkedPiece, received, buffer,
				transfer.limit);
			if (result == V_BAD_DATA)
				dprintf("network: %s: a chunked body that cannot be read\n",
					url);
			if (result != V_OK)
				break;
		} else {
			buffer.SetSize(buffer.Size() + received);
			if (buffer.Size() > transfer.limit) {
				result = V_FILE_TOO_LARGE;
				break;
			}
		}
		progress.Update(buffer.Size());
	}
	free(chunkedPiece);
	if (result == V_PARTIAL_READ)
		progress.Update(buffer.Size());
	return result;
}

}	// namespace


status_code
http_fetch(EFI_HANDLE handle, const EFI_DEVICE_PATH* path,
	network_transfer& transfer)
{
	const char* url = transfer.path;
	if (strncmp(url, "http://", 7) != 0) {
		dprintf("network: %s: only http:// URLs can be fetched\n", url);
		return V_NOT_SUPPORTED;
	}

	EFI_SERVICE_BINDING* binding = find_service_binding(handle, path);
	if (binding == nullptr) {
		dprintf("network: %s: the firmware has no HTTP protocol for this "
			"network interface\n", url);
		return V_NOT_SUPPORTED;
	}

	size_t length = strlen(url);
	CHAR16* wideUrl = (CHAR16*)malloc((length + 1) * sizeof(CHAR16));
	if (wideUrl == nullptr)
		return V_NO_MEMORY;
	for (size_t i = 0; i <= length; i++)
		wideUrl[i] = (unsigned char)url[i];

	status_code result = V_TIMED_OUT;
	for (int32 attempt = 1; attempt <= kNetworkAttempts; attempt++) {
		if (attempt > 1) {
			dprintf("network: %s: attempt %d of %d\n", url, (int)attempt,
				(int)kNetworkAttempts);
		}
		transfer.buffer->Release();
		transfer.progress->SetTotal(0);

		EFI_HANDLE child = nullptr;
		EFI_HTTP_PROTOCOL* http = nullptr;
		if (binding->CreateChild(binding, &child) != EFI_SUCCESS
			|| kBootServices->HandleProtocol(child, &kHttpGUID, (void**)&http)
				!= EFI_SUCCESS || http == nullptr) {
			if (child != nullptr)
				binding->DestroyChild(binding, child);
			dprintf("network: %s: no HTTP protocol instance\n", url);
			result = V_NOT_SUPPORTED;
			break;
		}
		result = http_attempt(http, handle, path, url, wideUrl, transfer);
		http->Configure(http, nullptr);
		binding->DestroyChild(binding, child);

		if (result != V_TIMED_OUT && result != V_PARTIAL_READ)
			break;
	}
	free(wideUrl);
	return result;
}
