/* The allocating string copies; their memory comes from the loader heap. */
#include <stdlib.h>
#include <string.h>


extern "C" char*
strndup(const char* string, size_t maxLength)
{
	if (string == NULL)
		return NULL;

	size_t length = strnlen(string, maxLength);
	char* copy = (char*)malloc(length + 1);
	if (copy == NULL)
		return NULL;

	memcpy(copy, string, length);
	copy[length] = '\0';
	return copy;
}


extern "C" char*
strdup(const char* string)
{
	if (string == NULL)
		return NULL;
	return strndup(string, strlen(string));
}
