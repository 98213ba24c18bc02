/* JSON text for --json: strings escaped, numbers and nulls. */
#ifndef KAVRO_INSPECT_JSON_H
#define KAVRO_INSPECT_JSON_H

#include <stdint.h>

#include <string>

// A JSON string holding text. Names on a disk are bytes: valid UTF-8 stays
// as it is, any other byte XX becomes \udcXX (the lone surrogate Python's
// "surrogateescape" decodes back to that byte), so no name is lost or
// confused with another.
std::string json_string(const std::string& text);

std::string json_number(int64_t value);
std::string json_unsigned(uint64_t value);

#endif
