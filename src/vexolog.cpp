#include "vexolog.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A line being built; conversions that would not fit make it fall back to
// the C library's formatter for the whole line.
struct LineBuffer {
    char data[16384];
    size_t used = 0;
    bool overflow = false;

    void Put(const char *s, size_t n) {
        if (__builtin_expect(n > sizeof(data) - used, 0)) {
            overflow = true;
            return;
        }
        memcpy(data + used, s, n);
        used += n;
    }
    void Put(char c) {
        if (__builtin_expect(used < sizeof(data), 1))
            data[used++] = c;
        else
            overflow = true;
    }
    void Pad(char c, int count) {
        if (count <= 0)
            return;
        if (size_t(count) > sizeof(data) - used) {
            overflow = true;
            return;
        }
        memset(data + used, c, size_t(count));
        used += size_t(count);
    }
};

// Digits of value, right to left into the end of out; returns their count.
int Digits(uint64_t value, char *end) {
    int n = 0;
    do {
        *--end = char('0' + value % 10);
        value /= 10;
        n++;
    } while (value);
    return n;
}

void PutInteger(LineBuffer &b, uint64_t magnitude, bool negative, int width, bool zeroPad) {
    char digits[24];
    int n = Digits(magnitude, digits + sizeof(digits));
    int length = n + (negative ? 1 : 0);
    if (zeroPad) {
        if (negative)
            b.Put('-');
        b.Pad('0', width - length);
    } else {
        b.Pad(' ', width - length);
        if (negative)
            b.Put('-');
    }
    b.Put(digits + sizeof(digits) - n, size_t(n));
}

void PutSigned(LineBuffer &b, int64_t value, int width, bool zeroPad) {
    uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    PutInteger(b, magnitude, value < 0, width, zeroPad);
}

void PutString(LineBuffer &b, const char *s, int precision, int width) {
    if (!s)
        s = "(null)";
    size_t n = precision >= 0 ? strnlen(s, size_t(precision)) : strlen(s);
    b.Pad(' ', width - int(n));
    b.Put(s, n);
}

// %f: whole numbers are written directly, anything else by the C library.
void PutFixed(LineBuffer &b, double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
        PutSigned(b, int64_t(value), 0, false);
        b.Put(".000000", 7);
        return;
    }
    char text[512];
    int n = snprintf(text, sizeof(text), "%f", value);
    b.Put(text, n > 0 ? size_t(n) : 0);
}

// Formats the conversions the system's log lines use: d i u x c s p f and %%,
// with a width, the 0 flag, a precision (also *) and the l length.
bool Format(LineBuffer &b, const char *f, va_list ap) {
    while (*f && !b.overflow) {
        const char *text = f;
        while (*f && *f != '%')
            f++;
        b.Put(text, size_t(f - text));
        if (!*f)
            break;
        f++;

        bool zeroPad = false;
        while (*f == '0') {
            zeroPad = true;
            f++;
        }
        int width = 0;
        while (*f >= '0' && *f <= '9')
            width = width * 10 + (*f++ - '0');
        int precision = -1;
        if (*f == '.') {
            f++;
            precision = 0;
            if (*f == '*') {
                precision = va_arg(ap, int);
                f++;
            } else {
                while (*f >= '0' && *f <= '9')
                    precision = precision * 10 + (*f++ - '0');
            }
        }
        bool isLong = false;
        if (*f == 'l') {
            isLong = true;
            f++;
        }

        switch (*f++) {
            case 'd':
            case 'i':
                PutSigned(b, isLong ? va_arg(ap, long) : va_arg(ap, int), width, zeroPad);
                break;
            case 'u':
                PutInteger(b, isLong ? va_arg(ap, unsigned long) : va_arg(ap, unsigned), false,
                           width, zeroPad);
                break;
            case 'c':
                b.Pad(' ', width - 1);
                b.Put(char(va_arg(ap, int)));
                break;
            case 's':
                PutString(b, va_arg(ap, const char *), precision, width);
                break;
            case 'f':
                PutFixed(b, va_arg(ap, double));
                break;
            case 'p': {
                char text[32];
                int n = snprintf(text, sizeof(text), "%p", va_arg(ap, void *));
                b.Put(text, size_t(n));
                break;
            }
            case '%':
                b.Put('%');
                break;
            default:
                return false;  // not a conversion of the log's formats
        }
    }
    return !b.overflow;
}

// Hands a whole line to the stream in one write. fwrite_unlocked copies it
// into the stream's buffer and flushes only when the buffer fills, at the same
// points as the stream's own writes and the callers' fprintf and fflush.
void PutLine(FILE *stream, const char *line, size_t length) {
    fwrite_unlocked(line, 1, length, stream);
}

}  // namespace

// "\n[file::func(line)] [level]: ", built once per site.
static void BuildPrefix(VexoLogSite &site) {
    LineBuffer b;
    b.Put("\n[", 2);
    b.Put(site.file, strlen(site.file));
    b.Put("::", 2);
    b.Put(site.func, strlen(site.func));
    b.Put('(');
    PutSigned(b, site.line, 0, false);
    b.Put(")] [", 4);
    b.Put(site.level, strlen(site.level));
    b.Put("]: ", 3);
    const size_t n = b.used < sizeof(site.prefix) ? b.used : sizeof(site.prefix);
    memcpy(site.prefix, b.data, n);
    site.prefixLength = unsigned(n);
}

// Keeps the line in the site, growing its storage to the longest line.
static bool Keep(VexoLogSite &site, const LineBuffer &b) {
    if (b.used > site.keptCapacity) {
        char *grown = static_cast<char *>(realloc(site.keptLine, b.used));
        if (!grown)
            return false;
        site.keptLine = grown;
        site.keptCapacity = unsigned(b.used);
    }
    memcpy(site.keptLine, b.data, b.used);
    site.keptLength = unsigned(b.used);
    return true;
}

void VexoLogWrite(FILE *stream, VexoLogSite &site, bool keep, const char *format, ...) {
    static LineBuffer b;
    if (site.prefixLength == 0)
        BuildPrefix(site);
    b.used = 0;
    b.overflow = false;
    b.Put(site.prefix, site.prefixLength);

    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    if (Format(b, format, ap)) {
        PutLine(stream, b.data, b.used);
        site.kept = keep && Keep(site, b);
    } else {
        // A line too long for the buffer goes through the C library whole.
        fwrite_unlocked(site.prefix, 1, site.prefixLength, stream);
        vfprintf(stream, format, again);
        site.kept = false;
    }
    va_end(again);
    va_end(ap);
}

void VexoLogWriteKept(FILE *stream, const VexoLogSite &site) {
    PutLine(stream, site.keptLine, site.keptLength);
}
