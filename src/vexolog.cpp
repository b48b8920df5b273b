#include "vexolog.h"

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// The bytes of an ordinary line; a longer one is formatted a second time into
// storage of the size the first pass measured.
constexpr size_t kLineBytes = 16384;

// A line being built. used counts every byte of the line, also those past
// capacity, which are not stored: the first capacity bytes are always the
// start of the line. data has one byte more than capacity, for the NUL that
// snprintf ends its text with.
struct LineBuffer {
    char *data;
    size_t capacity;
    size_t used = 0;

    bool Fits() const { return used <= capacity; }
    size_t Stored() const { return used < capacity ? used : capacity; }

    void Put(const char *s, size_t n) {
        if (__builtin_expect(used + n <= capacity, 1))
            memcpy(data + used, s, n);
        else if (used < capacity)
            memcpy(data + used, s, capacity - used);
        used += n;
    }
    void Put(char c) {
        if (__builtin_expect(used < capacity, 1))
            data[used] = c;
        used++;
    }
    void Pad(char c, size_t count) {
        if (!count)
            return;
        if (used < capacity)
            memset(data + used, c, count < capacity - used ? count : capacity - used);
        used += count;
    }
};

// Bytes a text shows as "\xHH": the C0 controls and DEL. A newline or
// carriage return in a job's text would otherwise start a line of its own on
// the log, which the scheduler reads as a command when it begins with one of
// its keywords; a NUL (from %c) would hide the newline after it from the
// scheduler's search for the end of the line.
inline bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

size_t CountControls(const char *s, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < n; i++)
        count += IsControl(static_cast<unsigned char>(s[i]));
    return count;
}

// Where the first control byte of the n bytes at s is, or n. Eight bytes are
// tested at a time: a byte below 0x20 or equal to 0x7F sets its high bit in
// one of the two masks; the byte loop then finds it.
size_t FirstControl(const char *s, size_t n) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHighs = 0x8080808080808080u;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, s + i, sizeof(w));
        const uint64_t below = (w - kOnes * 0x20) & ~w;
        const uint64_t del = w ^ (kOnes * 0x7F);
        if ((below | ((del - kOnes) & ~del)) & kHighs)
            break;
    }
    for (; i < n; i++)
        if (IsControl(static_cast<unsigned char>(s[i])))
            return i;
    return n;
}

// The n bytes at s with every control byte as "\xHH" (two lowercase hex
// digits); all other bytes, the backslash among them, as they are.
void PutEscaped(LineBuffer &b, const char *s, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    size_t at = FirstControl(s, n);
    while (at != n) {
        b.Put(s, at);
        const unsigned char c = static_cast<unsigned char>(s[at]);
        const char escape[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        b.Put(escape, sizeof(escape));
        s += at + 1;
        n -= at + 1;
        at = FirstControl(s, n);
    }
    b.Put(s, n);
}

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
    const size_t pad = width > length ? size_t(width - length) : 0;
    if (zeroPad) {
        if (negative)
            b.Put('-');
        b.Pad('0', pad);
    } else {
        b.Pad(' ', pad);
        if (negative)
            b.Put('-');
    }
    b.Put(digits + sizeof(digits) - n, size_t(n));
}

void PutSigned(LineBuffer &b, int64_t value, int width, bool zeroPad) {
    uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    PutInteger(b, magnitude, value < 0, width, zeroPad);
}

// A text of n bytes, escaped, in a field of width. The field is filled up to
// the length of the escaped text, as printf would pad that text: the bytes
// shown line up, not the bytes read.
void PutField(LineBuffer &b, const char *s, size_t n, int width, bool left) {
    size_t pad = 0;
    if (width > 0 && size_t(width) > n) {
        const size_t shown = n + 3 * CountControls(s, n);
        pad = size_t(width) > shown ? size_t(width) - shown : 0;
    }
    if (!left)
        b.Pad(' ', pad);
    PutEscaped(b, s, n);
    if (left)
        b.Pad(' ', pad);
}

// %s: the precision bounds the bytes read from s, whatever they become.
void PutString(LineBuffer &b, const char *s, int precision, int width, bool left) {
    if (!s)
        s = precision < 0 || precision >= 6 ? "(null)" : "";  // as the C library
    const size_t n = precision >= 0 ? strnlen(s, size_t(precision)) : strlen(s);
    PutField(b, s, n, width, left);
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

// The format reaches the C library as a variable: it is one conversion that
// Format has taken apart and put together again.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

// One conversion of no text, formatted by the C library straight into the
// line; a result that does not fit is counted, and stored by the second pass.
template <typename Value>
void PutPrintf(LineBuffer &b, const char *conversion, Value value) {
    int n;
    if (b.used <= b.capacity)
        n = snprintf(b.data + b.used, b.capacity - b.used + 1, conversion, value);
    else
        n = snprintf(nullptr, 0, conversion, value);
    if (n > 0)
        b.used += size_t(n);
}

// A wide character or text (%lc, %ls), converted by the C library and then
// escaped as a whole; its field is filled as printf fills it.
template <typename Value>
void PutWidePrintf(LineBuffer &b, const char *conversion, Value value) {
    char small[256];
    int n = snprintf(small, sizeof(small), conversion, value);
    if (n <= 0)
        return;
    if (size_t(n) < sizeof(small)) {
        PutEscaped(b, small, size_t(n));
        return;
    }
    char *text = static_cast<char *>(malloc(size_t(n) + 1));
    if (!text) {
        PutEscaped(b, small, sizeof(small) - 1);
        return;
    }
    snprintf(text, size_t(n) + 1, conversion, value);
    PutEscaped(b, text, size_t(n));
    free(text);
}

#pragma GCC diagnostic pop

enum class Length { kNone, kChar, kShort, kLong, kLongLong, kMax, kSize, kPtrdiff, kLongDouble };

// Each length as written, longest first; where two name one length, the first
// is the one written back.
const struct {
    char text[3];
    Length length;
} kLengths[] = {{"hh", Length::kChar},     {"h", Length::kShort},    {"ll", Length::kLongLong},
                {"l", Length::kLong},      {"q", Length::kLongLong}, {"j", Length::kMax},
                {"z", Length::kSize},      {"Z", Length::kSize},     {"t", Length::kPtrdiff},
                {"L", Length::kLongDouble}};

const char *LengthText(Length length) {
    for (const auto &entry : kLengths)
        if (entry.length == length)
            return entry.text;
    return "";
}

// One conversion as written in the format, with * resolved to its number.
struct Conversion {
    bool left = false, plus = false, space = false, alternate = false, zeroPad = false;
    int width = 0;
    int precision = -1;
    Length length = Length::kNone;
    char type = 0;

    // The conversion again as a format of its own, for the C library.
    void Text(char *out) const {
        char *p = out;
        *p++ = '%';
        if (left)
            *p++ = '-';
        if (plus)
            *p++ = '+';
        if (space)
            *p++ = ' ';
        if (alternate)
            *p++ = '#';
        if (zeroPad)
            *p++ = '0';
        char digits[24];
        if (width > 0) {
            int n = Digits(uint64_t(width), digits + sizeof(digits));
            memcpy(p, digits + sizeof(digits) - n, size_t(n));
            p += n;
        }
        if (precision >= 0) {
            *p++ = '.';
            int n = Digits(uint64_t(precision), digits + sizeof(digits));
            memcpy(p, digits + sizeof(digits) - n, size_t(n));
            p += n;
        }
        for (const char *l = LengthText(length); *l;)
            *p++ = *l++;
        *p++ = type;
        *p = 0;
    }
};

// The integer conversions the fast path writes: a width, the 0 flag, the l length.
bool IsPlainInteger(const Conversion &c) {
    return !c.left && !c.plus && !c.space && !c.alternate && c.precision < 0 &&
           (c.length == Length::kNone || c.length == Length::kLong);
}

bool IsPlain(const Conversion &c) {
    return IsPlainInteger(c) && !c.zeroPad && c.width == 0 && c.length == Length::kNone;
}

// Reads the flags, width and precision of a conversion; f is past its '%'.
// The va_list is passed by its address, so that the caller goes on reading
// it after this call.
__attribute__((noinline)) const char *ParseField(const char *f, Conversion &c, va_list *ap) {
    for (;; f++) {
        if (*f == '-')
            c.left = true;
        else if (*f == '+')
            c.plus = true;
        else if (*f == ' ')
            c.space = true;
        else if (*f == '#')
            c.alternate = true;
        else if (*f == '0')
            c.zeroPad = true;
        else
            break;
    }
    if (*f == '*') {
        f++;
        const int width = va_arg(*ap, int);
        if (width < 0) {
            c.left = true;
            c.width = width == INT_MIN ? INT_MAX : -width;
        } else {
            c.width = width;
        }
    } else {
        while (*f >= '0' && *f <= '9')
            c.width = c.width * 10 + (*f++ - '0');
    }
    if (*f == '.') {
        f++;
        c.precision = 0;
        if (*f == '*') {
            f++;
            const int precision = va_arg(*ap, int);
            c.precision = precision < 0 ? -1 : precision;  // as if none was given
        } else {
            while (*f >= '0' && *f <= '9')
                c.precision = c.precision * 10 + (*f++ - '0');
        }
    }
    return f;
}

// Reads the length of a conversion: h, hh, l, ll, q, j, z, Z, t or L.
const char *ParseLength(const char *f, Conversion &c) {
    for (const auto &entry : kLengths) {
        const size_t n = strlen(entry.text);
        if (strncmp(f, entry.text, n) == 0) {
            c.length = entry.length;
            return f + n;
        }
    }
    return f;
}

// An integer conversion for the C library, its argument read as its length says.
template <typename Int, typename Long, typename LongLong, typename Max, typename Size,
          typename Diff>
void PutIntegral(LineBuffer &b, const char *text, Length length, va_list *ap) {
    switch (length) {
        case Length::kLong:
            return PutPrintf(b, text, va_arg(*ap, Long));
        case Length::kLongLong:
            return PutPrintf(b, text, va_arg(*ap, LongLong));
        case Length::kMax:
            return PutPrintf(b, text, va_arg(*ap, Max));
        case Length::kSize:
            return PutPrintf(b, text, va_arg(*ap, Size));
        case Length::kPtrdiff:
            return PutPrintf(b, text, va_arg(*ap, Diff));
        default:
            return PutPrintf(b, text, va_arg(*ap, Int));
    }
}

// A conversion the fast path does not write: handed to the C library alone,
// or for the wide texts converted by it and then escaped.
__attribute__((noinline)) void PutOther(LineBuffer &b, const Conversion &c, va_list *ap) {
    char text[64];
    c.Text(text);
    switch (c.type) {
        case 'd':
        case 'i':
            return PutIntegral<int, long, long long, intmax_t, ssize_t, ptrdiff_t>(b, text,
                                                                                   c.length, ap);
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            return PutIntegral<unsigned, unsigned long, unsigned long long, uintmax_t, size_t,
                               ptrdiff_t>(b, text, c.length, ap);
        case 'c':
            return PutWidePrintf(b, text, va_arg(*ap, wint_t));
        case 's':
            return PutWidePrintf(b, text, va_arg(*ap, const wchar_t *));
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (c.length == Length::kLongDouble)
                return PutPrintf(b, text, va_arg(*ap, long double));
            return PutPrintf(b, text, va_arg(*ap, double));
        case 'p':
            return PutPrintf(b, text, va_arg(*ap, void *));
        case 'n':
            va_arg(*ap, void *);  // the log stores nothing through its arguments
            return;
    }
}

// Formats a line with printf conventions. The conversions of the system's log
// lines (d i u c s f with a width, the 0 flag, a precision for s, the l
// length) are written here; any other goes to the C library one conversion
// at a time. Every text, of %s and %c alike, is escaped; the format's own
// bytes are written as they are.
void Format(LineBuffer &b, const char *f, va_list *ap) {
    while (*f) {
        const char *text = f;
        f = strchrnul(f, '%');  // the literal text runs up to the next conversion
        b.Put(text, size_t(f - text));
        if (!*f)
            break;
        const char *start = f++;

        Conversion c;
        if (!((*f >= 'a' && *f <= 'z') || (*f >= 'A' && *f <= 'Z')))
            f = ParseField(f, c, ap);
        f = ParseLength(f, c);
        c.type = *f;
        if (!c.type) {
            b.Put(start, size_t(f - start));  // a format that ends inside a conversion
            break;
        }
        f++;

        switch (c.type) {
            case 'd':
            case 'i':
                if (!IsPlainInteger(c))
                    PutOther(b, c, ap);
                else if (c.length == Length::kLong)
                    PutSigned(b, va_arg(*ap, long), c.width, c.zeroPad);
                else
                    PutSigned(b, va_arg(*ap, int), c.width, c.zeroPad);
                break;
            case 'u':
                if (!IsPlainInteger(c))
                    PutOther(b, c, ap);
                else if (c.length == Length::kLong)
                    PutInteger(b, va_arg(*ap, unsigned long), false, c.width, c.zeroPad);
                else
                    PutInteger(b, va_arg(*ap, unsigned), false, c.width, c.zeroPad);
                break;
            case 'c':
                if (c.length == Length::kLong) {
                    PutOther(b, c, ap);
                } else {
                    const char ch = char(va_arg(*ap, int));
                    PutField(b, &ch, 1, c.width, c.left);
                }
                break;
            case 's':
                if (c.length == Length::kLong)
                    PutOther(b, c, ap);
                else
                    PutString(b, va_arg(*ap, const char *), c.precision, c.width, c.left);
                break;
            case 'f':
                if (IsPlain(c))
                    PutFixed(b, va_arg(*ap, double));
                else
                    PutOther(b, c, ap);
                break;
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
            case 'o':
            case 'x':
            case 'X':
            case 'p':
            case 'n':
                PutOther(b, c, ap);
                break;
            case '%':
                b.Put('%');
                break;
            default:
                b.Put(start, size_t(f - start));  // not a conversion: its text as it is
                break;
        }
    }
}

// "[file::func(line)] [level]: ", built once per site.
void BuildPrefix(VexoLogSite &site) {
    char text[sizeof(site.prefix) + 1];
    LineBuffer b{text, sizeof(site.prefix)};
    b.Put('[');
    b.Put(site.file, strlen(site.file));
    b.Put("::", 2);
    b.Put(site.func, strlen(site.func));
    b.Put('(');
    PutSigned(b, site.line, 0, false);
    b.Put(")] [", 4);
    b.Put(site.level, strlen(site.level));
    b.Put("]: ", 3);
    memcpy(site.prefix, text, b.Stored());
    site.prefixLength = unsigned(b.Stored());
}

// Keeps the text in the site as framed lines, growing its storage to the
// longest text.
bool Keep(VexoLogSite &site, const LineBuffer &b) {
    const size_t bound = VexoLogFramedBound(b.used);
    if (bound > site.keptCapacity) {
        char *grown = static_cast<char *>(realloc(site.keptLine, bound));
        if (!grown)
            return false;
        site.keptLine = grown;
        site.keptCapacity = unsigned(bound);
    }
    site.keptLength = unsigned(VexoLogFrameText(b.data, b.used, site.keptLine));
    return true;
}

void FormatLine(LineBuffer &b, const char *prefix, size_t prefixLength, const char *format,
                va_list ap) {
    va_list args;
    va_copy(args, ap);
    b.used = 0;
    b.Put(prefix, prefixLength);
    Format(b, format, &args);
    va_end(args);
}

// The prefix and the message, formatted in the log's storage. A text longer
// than an ordinary one is formatted again, escaped as any other, into storage
// of its size; without that storage it is cut where the ordinary one ends.
// ordinary: it was not longer.
LineBuffer FormatText(VexoLog &log, const char *prefix, size_t prefixLength, const char *format,
                      va_list ap, bool *ordinary) {
    static char fallback[256];  // only without any storage of the log's
    char *storage = log.Scratch(kLineBytes + 1);
    LineBuffer b =
        storage ? LineBuffer{storage, kLineBytes} : LineBuffer{fallback, sizeof(fallback) - 1};
    FormatLine(b, prefix, prefixLength, format, ap);
    *ordinary = b.Fits();
    if (*ordinary)
        return b;
    const size_t length = b.used;
    if (char *grown = log.Scratch(length + 1)) {
        b = LineBuffer{grown, length};
        FormatLine(b, prefix, prefixLength, format, ap);
    }
    return b;
}

// Where a line longer than a log line is cut: at most limit bytes, not inside
// a character of several bytes (UTF-8) nor inside a "\xHH" escape.
size_t CutPoint(const char *line, size_t limit) {
    size_t at = limit;
    while (at > 0 && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80)
        at--;
    for (size_t back = 1; back <= 3 && back <= at; back++) {
        if (line[at - back] == '\\' && (back == 1 || line[at - back + 1] == 'x')) {
            at -= back;
            break;
        }
    }
    return at;
}

}  // namespace

// One line, without its newline, as a log line at out: ended, and cut and
// marked when longer than a log line. Returns the bytes made.
static size_t FrameLine(const char *line, size_t length, char *out) {
    constexpr size_t kMarkBytes = sizeof(kVexoLogCutMark) - 1;
    const bool cut = length + 1 > kVexoLogLineBytes;
    const size_t kept = cut ? CutPoint(line, kVexoLogLineBytes - 1 - kMarkBytes) : length;
    memcpy(out, line, kept);
    if (cut)
        memcpy(out + kept, kVexoLogCutMark, kMarkBytes);
    const size_t bytes = kept + (cut ? kMarkBytes : 0) + 1;
    out[bytes - 1] = '\n';
    return bytes;
}

size_t VexoLogFrameText(const char *text, size_t length, char *out) {
    char *const start = out;
    for (;;) {
        const char *end = static_cast<const char *>(memchr(text, '\n', length));
        if (!end)
            return size_t(out + FrameLine(text, length, out) - start);
        const size_t line = size_t(end - text);
        out += FrameLine(text, line, out);
        text += line + 1;
        length -= line + 1;
        if (length == 0)
            return size_t(out - start);  // the text's own newline ended its last line
    }
}

VexoLog::VexoLog(FILE *file) : m_file(file), m_fd(fileno(file)) {
    if (m_fd >= 0)
        fflush(file);
}

VexoLog::~VexoLog() {
    Sync();
    free(m_scratch);
}

// Every byte to the file, whatever interrupts the writes (the filter's cancel
// handler restarts nothing). A failed write loses what it held, as the C
// library's stream would.
void VexoLog::Hand(const char *data, size_t length) {
    if (m_fd < 0) {
        fwrite_unlocked(data, 1, length, m_file);
        fflush(m_file);
        return;
    }
    while (length > 0) {
        const ssize_t put = write(m_fd, data, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno == EAGAIN) {
            struct pollfd ready = {m_fd, POLLOUT, 0};
            poll(&ready, 1, -1);
            continue;
        }
        if (put <= 0)
            return;
        data += put;
        length -= size_t(put);
    }
}

void VexoLog::Sync() {
    if (m_used != 0)
        Hand(m_staged, m_used);
    m_used = 0;
    if (m_fd < 0)
        fflush(m_file);
}

char *VexoLog::Scratch(size_t bytes) {
    if (bytes > m_scratchBytes) {
        char *grown = static_cast<char *>(realloc(m_scratch, bytes));
        if (!grown)
            return nullptr;
        m_scratch = grown;
        m_scratchBytes = bytes;
    }
    return m_scratch;
}

// Framed lines are staged; whatever does not fit behind the lines staged is
// staged after handing them over, line by line, so that every write ends at
// the end of a line.
void VexoLog::PutFramed(const char *framed, size_t length) {
    if (__builtin_expect(m_used + length <= sizeof(m_staged), 1)) {
        memcpy(m_staged + m_used, framed, length);
        m_used += length;
        return;
    }
    while (length > 0) {
        const char *end = static_cast<const char *>(memchr(framed, '\n', length));
        const size_t line = size_t(end - framed) + 1;
        if (m_used + line > sizeof(m_staged)) {
            Hand(m_staged, m_used);
            m_used = 0;
        }
        memcpy(m_staged + m_used, framed, line);
        m_used += line;
        framed += line;
        length -= line;
    }
}

void VexoLog::PutText(const char *text, size_t length) {
    char line[kVexoLogLineBytes];
    // Each line framed in turn: a text of many lines needs no storage of its size.
    for (;;) {
        const char *end = static_cast<const char *>(memchr(text, '\n', length));
        const size_t n = end ? size_t(end - text) : length;
        PutFramed(line, FrameLine(text, n, line));
        if (!end)
            return;
        text += n + 1;
        length -= n + 1;
        if (length == 0)
            return;  // the text's own newline ended its last line
    }
}

void VexoLogWrite(VexoLog &log, VexoLogSite &site, bool keep, const char *format, ...) {
    if (site.prefixLength == 0)
        BuildPrefix(site);
    va_list ap;
    va_start(ap, format);
    bool ordinary;
    const LineBuffer b = FormatText(log, site.prefix, site.prefixLength, format, ap, &ordinary);
    va_end(ap);
    // A site keeps no more than an ordinary text, framed once for all its writes.
    site.kept = keep && ordinary && Keep(site, b);
    if (site.kept)
        log.PutFramed(site.keptLine, site.keptLength);
    else
        log.PutText(b.data, b.Stored());
}

void VexoLogWriteKept(VexoLog &log, const VexoLogSite &site) {
    log.PutFramed(site.keptLine, site.keptLength);
}

void VexoLogStatusV(VexoLog &log, const char *format, va_list ap) {
    bool ordinary;
    const LineBuffer b = FormatText(log, "", 0, format, ap, &ordinary);
    log.PutText(b.data, b.Stored());
}

void VexoLogStatus(VexoLog &log, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    VexoLogStatusV(log, format, ap);
    va_end(ap);
}
