/*
 * The formatting core of the loader's printf family.
 *
 * Integer, character, string and pointer conversions with every flag, width,
 * precision and length modifier the C library defines for them. The loader
 * prints floating-point values only with %g and %G (sizes in diagnostics);
 * the other floating conversions consume their argument (so the ones after it
 * stay in step) and are printed as written in the format.
 * %n is never honoured; its pointer is consumed and left alone, so a format
 * can never make the loader write to memory.
 */
#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

namespace {

// Collects output into a caller's buffer that may be too small (or absent):
// everything is counted, only what fits is stored.
class Output {
public:
	Output(char* buffer, size_t size)
		:
		fBuffer(buffer),
		fCapacity(size > 0 ? size - 1 : 0),
		fLength(0)
	{
	}

	void Put(char c)
	{
		if (fLength < fCapacity)
			fBuffer[fLength] = c;
		fLength++;
	}

	void Put(const char* text, size_t length)
	{
		for (size_t i = 0; i < length; i++)
			Put(text[i]);
	}

	// Padding costs no time once the buffer is full: a width of two billion
	// only counts.
	void Pad(char c, size_t count)
	{
		while (count > 0 && fLength < fCapacity) {
			fBuffer[fLength++] = c;
			count--;
		}
		fLength += count;
	}

	void Terminate(size_t size)
	{
		if (size == 0)
			return;
		fBuffer[fLength < fCapacity ? fLength : fCapacity] = '\0';
	}

	size_t Length() const { return fLength; }

private:
	char*	fBuffer;
	size_t	fCapacity;
	size_t	fLength;
};

enum {
	FLAG_LEFT = 0x01,
	FLAG_PLUS = 0x02,
	FLAG_SPACE = 0x04,
	FLAG_ALTERNATE = 0x08,
	FLAG_ZERO = 0x10,
};

enum Length {
	LENGTH_INT,
	LENGTH_CHAR,
	LENGTH_SHORT,
	LENGTH_LONG,
	LENGTH_LONG_LONG,
	LENGTH_SIZE,
	LENGTH_INTMAX,
	LENGTH_PTRDIFF,
	LENGTH_LONG_DOUBLE,
};

struct Directive {
	uint32_t	flags;
	size_t	width;
	int		precision;		// -1: none given
	Length	length;
};

const char kLowerDigits[] = "0123456789abcdef";
const char kUpperDigits[] = "0123456789ABCDEF";

// A decimal number in a format; absurd values saturate instead of wrapping.
int
parse_number(const char*& format)
{
	int value = 0;
	while (*format >= '0' && *format <= '9') {
		int digit = *format++ - '0';
		if (value > (INT_MAX - digit) / 10)
			value = INT_MAX;
		else
			value = value * 10 + digit;
	}
	return value;
}

uintmax_t
fetch_unsigned(Length length, va_list& args)
{
	switch (length) {
		case LENGTH_CHAR:
			return (unsigned char)va_arg(args, unsigned int);
		case LENGTH_SHORT:
			return (unsigned short)va_arg(args, unsigned int);
		case LENGTH_LONG:
			return va_arg(args, unsigned long);
		case LENGTH_LONG_LONG:
			return va_arg(args, unsigned long long);
		case LENGTH_SIZE:
			return va_arg(args, size_t);
		case LENGTH_INTMAX:
			return va_arg(args, uintmax_t);
		case LENGTH_PTRDIFF:
			return (uintmax_t)va_arg(args, ptrdiff_t);
		default:
			return va_arg(args, unsigned int);
	}
}

intmax_t
fetch_signed(Length length, va_list& args)
{
	switch (length) {
		case LENGTH_CHAR:
			return (signed char)va_arg(args, int);
		case LENGTH_SHORT:
			return (short)va_arg(args, int);
		case LENGTH_LONG:
			return va_arg(args, long);
		case LENGTH_LONG_LONG:
			return va_arg(args, long long);
		case LENGTH_SIZE:
			return va_arg(args, ssize_t);
		case LENGTH_INTMAX:
			return va_arg(args, intmax_t);
		case LENGTH_PTRDIFF:
			return va_arg(args, ptrdiff_t);
		default:
			return va_arg(args, int);
	}
}

// Writes one integer conversion. The prefix is the sign or the "0x" of the
// alternate form; the digits are extended to the precision with zeros.
void
put_integer(Output& output, const Directive& directive, uintmax_t value,
	unsigned base, bool upper, const char* prefix)
{
	char digits[sizeof(uintmax_t) * 3];
	size_t digitCount = 0;
	const char* table = upper ? kUpperDigits : kLowerDigits;
	while (value != 0) {
		digits[digitCount++] = table[value % base];
		value /= base;
	}

	size_t precision = directive.precision < 0 ? 1 : directive.precision;
	size_t prefixLength = strlen(prefix);

	// the alternate octal form guarantees a leading zero, also for 0 with
	// a precision of 0
	if (base == 8 && (directive.flags & FLAG_ALTERNATE) != 0
		&& precision <= digitCount) {
		precision = digitCount + 1;
	}

	size_t zeros = precision > digitCount ? precision - digitCount : 0;
	size_t total = prefixLength + zeros + digitCount;
	size_t padding = directive.width > total ? directive.width - total : 0;

	// zero padding only applies without a precision and without '-'
	if ((directive.flags & FLAG_ZERO) != 0
		&& (directive.flags & FLAG_LEFT) == 0 && directive.precision < 0) {
		zeros += padding;
		padding = 0;
	}

	if ((directive.flags & FLAG_LEFT) == 0)
		output.Pad(' ', padding);
	output.Put(prefix, prefixLength);
	output.Pad('0', zeros);
	while (digitCount > 0)
		output.Put(digits[--digitCount]);
	if ((directive.flags & FLAG_LEFT) != 0)
		output.Pad(' ', padding);
}

void
put_text(Output& output, const Directive& directive, const char* text,
	size_t length)
{
	size_t padding = directive.width > length ? directive.width - length : 0;
	if ((directive.flags & FLAG_LEFT) == 0)
		output.Pad(' ', padding);
	output.Put(text, length);
	if ((directive.flags & FLAG_LEFT) != 0)
		output.Pad(' ', padding);
}

void
put_string(Output& output, const Directive& directive, const char* string)
{
	if (string == NULL) {
		// like the host library: only a precision that leaves room for the
		// whole word shows it
		string = directive.precision < 0 || directive.precision >= 6
			? "(null)" : "";
	}

	// never look past the precision: the text need not be terminated
	size_t length = directive.precision < 0
		? strlen(string) : strnlen(string, directive.precision);
	put_text(output, directive, string, length);
}

const char*
signed_prefix(const Directive& directive, bool negative)
{
	if (negative)
		return "-";
	if ((directive.flags & FLAG_PLUS) != 0)
		return "+";
	if ((directive.flags & FLAG_SPACE) != 0)
		return " ";
	return "";
}

// Reads the flags, width, precision and length of one directive; leaves the
// format at its conversion character.
Directive
parse_directive(const char*& format, va_list& args)
{
	Directive directive = { 0, 0, -1, LENGTH_INT };

	for (;; format++) {
		switch (*format) {
			case '-':
				directive.flags |= FLAG_LEFT;
				continue;
			case '+':
				directive.flags |= FLAG_PLUS;
				continue;
			case ' ':
				directive.flags |= FLAG_SPACE;
				continue;
			case '#':
				directive.flags |= FLAG_ALTERNATE;
				continue;
			case '0':
				directive.flags |= FLAG_ZERO;
				continue;
		}
		break;
	}

	if (*format == '*') {
		format++;
		int width = va_arg(args, int);
		if (width < 0) {
			// a negative width argument is a '-' flag and a positive width
			directive.flags |= FLAG_LEFT;
			directive.width = -(long long)width;
		} else
			directive.width = width;
	} else
		directive.width = parse_number(format);

	if (*format == '.') {
		format++;
		if (*format == '*') {
			format++;
			int precision = va_arg(args, int);
			directive.precision = precision < 0 ? -1 : precision;
		} else
			directive.precision = parse_number(format);
	}

	switch (*format) {
		case 'h':
			format++;
			directive.length = LENGTH_SHORT;
			if (*format == 'h') {
				format++;
				directive.length = LENGTH_CHAR;
			}
			break;
		case 'l':
			format++;
			directive.length = LENGTH_LONG;
			if (*format == 'l') {
				format++;
				directive.length = LENGTH_LONG_LONG;
			}
			break;
		case 'q':
			format++;
			directive.length = LENGTH_LONG_LONG;
			break;
		case 'z':
			format++;
			directive.length = LENGTH_SIZE;
			break;
		case 'j':
			format++;
			directive.length = LENGTH_INTMAX;
			break;
		case 't':
			format++;
			directive.length = LENGTH_PTRDIFF;
			break;
		case 'L':
			format++;
			directive.length = LENGTH_LONG_DOUBLE;
			break;
	}

	return directive;
}

double
power_of_ten(int exponent)
{
	double result = 1;
	double factor = 10;
	// binary exponentiation: 10^k is exact while it fits 53 bits (k <= 22)
	while (exponent > 0) {
		if ((exponent & 1) != 0)
			result *= factor;
		factor *= factor;
		exponent >>= 1;
	}
	return result;
}


// %g: the value with `precision` significant digits, in fixed notation
// unless its exponent is below -4 or not below the precision, trailing zeros
// removed. Precise enough for diagnostics; no long double.
void
put_general(Output& output, const Directive& directive, double value,
	bool upper)
{
	char text[64];
	size_t length = 0;
	if (value < 0 || (value == 0 && __builtin_signbit(value))) {
		text[length++] = '-';
		value = -value;
	} else if ((directive.flags & FLAG_PLUS) != 0)
		text[length++] = '+';
	else if ((directive.flags & FLAG_SPACE) != 0)
		text[length++] = ' ';

	if (value != value || value > 1.7976931348623157e308) {
		const char* word = value != value
			? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
		memcpy(text + length, word, 3);
		put_text(output, directive, text, length + 3);
		return;
	}

	int precision = directive.precision < 0 ? 6
		: directive.precision == 0 ? 1 : directive.precision;
	if (precision > 17)
		precision = 17;

	// value = digits * 10^(exponent - precision + 1), with precision digits
	int exponent = 0;
	uint64_t digits = 0;
	if (value != 0) {
		double mantissa = value;
		while (mantissa >= 10) {
			mantissa /= 10;
			exponent++;
		}
		while (mantissa < 1) {
			mantissa *= 10;
			exponent--;
		}
		// one scaling by a power of ten, exact up to 10^22, keeps the
		// rounding of the last digit right
		uint64_t limit = 1;
		for (int i = 1; i < precision; i++)
			limit *= 10;
		int shift = precision - 1 - exponent;
		double scaled = value;
		// tiny values: scale in two steps, 10^309 is beyond a double
		for (; shift > 280; shift -= 280)
			scaled *= power_of_ten(280);
		scaled = shift >= 0 ? scaled * power_of_ten(shift)
			: scaled / power_of_ten(-shift);
		// ties go to the even digit, as in the host's round-to-nearest
		digits = (uint64_t)scaled;
		double fraction = scaled - (double)digits;
		if (fraction > 0.5 || (fraction == 0.5 && (digits & 1) != 0))
			digits++;
		if (digits >= limit * 10) {
			digits = (digits + 5) / 10;
			exponent++;
		}
	}

	char digitText[20];
	for (int i = precision - 1; i >= 0; i--) {
		digitText[i] = '0' + digits % 10;
		digits /= 10;
	}
	int significant = precision;
	while (significant > 1 && digitText[significant - 1] == '0')
		significant--;

	if (exponent < -4 || exponent >= precision) {
		text[length++] = digitText[0];
		if (significant > 1) {
			text[length++] = '.';
			for (int i = 1; i < significant; i++)
				text[length++] = digitText[i];
		}
		text[length++] = upper ? 'E' : 'e';
		text[length++] = exponent < 0 ? '-' : '+';
		int magnitude = exponent < 0 ? -exponent : exponent;
		if (magnitude >= 100)
			text[length++] = '0' + magnitude / 100;
		text[length++] = '0' + magnitude / 10 % 10;
		text[length++] = '0' + magnitude % 10;
	} else if (exponent >= 0) {
		for (int i = 0; i <= exponent; i++)
			text[length++] = digitText[i];
		if (significant > exponent + 1) {
			text[length++] = '.';
			for (int i = exponent + 1; i < significant; i++)
				text[length++] = digitText[i];
		}
	} else {
		text[length++] = '0';
		text[length++] = '.';
		for (int i = -1; i > exponent; i--)
			text[length++] = '0';
		for (int i = 0; i < significant; i++)
			text[length++] = digitText[i];
	}
	put_text(output, directive, text, length);
}


// Handles the directive that starts at the '%'; returns the format position
// after it.
const char*
format_directive(Output& output, const char* format, va_list& args)
{
	const char* start = format++;
	Directive directive = parse_directive(format, args);

	char conversion = *format;
	switch (conversion) {
		case 'd':
		case 'i':
		{
			intmax_t value = fetch_signed(directive.length, args);
			uintmax_t magnitude = value < 0
				? -(uintmax_t)value : (uintmax_t)value;
			put_integer(output, directive, magnitude, 10, false,
				signed_prefix(directive, value < 0));
			break;
		}
		case 'u':
			put_integer(output, directive,
				fetch_unsigned(directive.length, args), 10, false, "");
			break;
		case 'o':
			put_integer(output, directive,
				fetch_unsigned(directive.length, args), 8, false, "");
			break;
		case 'x':
		case 'X':
		{
			uintmax_t value = fetch_unsigned(directive.length, args);
			const char* prefix = "";
			if ((directive.flags & FLAG_ALTERNATE) != 0 && value != 0)
				prefix = conversion == 'x' ? "0x" : "0X";
			put_integer(output, directive, value, 16, conversion == 'X',
				prefix);
			break;
		}
		case 'p':
		{
			void* pointer = va_arg(args, void*);
			if (pointer == NULL) {
				put_text(output, directive, "(nil)", 5);
				break;
			}
			put_integer(output, directive, (uintptr_t)pointer, 16, false,
				"0x");
			break;
		}
		case 'c':
		{
			char c = (char)va_arg(args, int);
			put_text(output, directive, &c, 1);
			break;
		}
		case 's':
			put_string(output, directive, va_arg(args, const char*));
			break;
		case '%':
			output.Put('%');
			break;
		case 'n':
			(void)va_arg(args, void*);
			break;
		case 'g':
		case 'G':
			if (directive.length == LENGTH_LONG_DOUBLE) {
				put_general(output, directive,
					(double)va_arg(args, long double), conversion == 'G');
			} else {
				put_general(output, directive, va_arg(args, double),
					conversion == 'G');
			}
			break;
		case 'f':
		case 'F':
		case 'e':
		case 'E':
		case 'a':
		case 'A':
			if (directive.length == LENGTH_LONG_DOUBLE)
				(void)va_arg(args, long double);
			else
				(void)va_arg(args, double);
			output.Put(start, format + 1 - start);
			break;
		case '\0':
			// a format that ends inside a directive: show what there is
			output.Put(start, format - start);
			return format;
		default:
			// unknown conversion: shown as written, no argument taken
			output.Put(start, format + 1 - start);
			break;
	}
	return format + 1;
}

}	// namespace


extern "C" int
vsnprintf(char* buffer, size_t size, const char* format, va_list args)
{
	if (buffer == NULL)
		size = 0;

	Output output(buffer, size);

	va_list arguments;
	va_copy(arguments, args);
	while (*format != '\0') {
		if (*format != '%') {
			output.Put(*format++);
			continue;
		}
		format = format_directive(output, format, arguments);
	}
	va_end(arguments);

	output.Terminate(size);

	// the count is an int; a longer result cannot be reported
	if (output.Length() > INT_MAX)
		return -1;
	return (int)output.Length();
}
