/*
 * Decodes a framed command stream into pages and renders a page as a PNG. The decoder loops over
 * the input: it cuts out one packet, checks its place in the page, reads its payload and applies
 * it to the page being built, which moves to the result when its end packet arrives. Faults found
 * below the loop are thrown with a byte offset and become the result's error, so pages finished
 * earlier survive. The PNG half works on a finished page and reports through a bool and an error
 * string.
 */
#include "vexo_stream.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "commands.h"

namespace vexo {

namespace {

using namespace vexo_commands;
constexpr unsigned char kStartByte = kPacketStart;
constexpr unsigned char kEndByte = kPacketEnd;
constexpr unsigned char kModeValue = kModeLabel;

// Position of each command within a page; a page's packets must come in
// rising rank, body packets (0x22/0x21) may repeat among themselves.
constexpr int kRankStart = 0, kRankDotFigures = 3, kRankBody = 8, kRankEnd = 9;

// The result is compared with the rank of the last packet accepted. -1 marks a byte that is no
// known command, which ReadPacket turns into an error.
int RankOf(unsigned char command) {
    switch (command) {
        case kPageStart:
            return kRankStart;
        case kMode:
            return 1;
        case kLineWidth:
            return 2;
        case kDotFigures:
            return kRankDotFigures;
        case kDarkness:
            return 4;
        case kSpeed:
            return 5;
        case kGapType:
            return 6;
        case kGapLength:
            return 7;
        case kBlankLines:
        case kPrintLine:
            return kRankBody;
        case kPageEnd:
            return kRankEnd;
        default:
            return -1;
    }
}

// The command that must follow `rank` while the fixed page head is incomplete.
unsigned char RequiredAfter(int rank) {
    static const unsigned char order[] = {kPageStart, kMode, kLineWidth, kDotFigures};
    // The rank must be 0 to 2: rank 1 (mode) gives the line width command, and rank 3 would index
    // past the table. CheckOrder tests this before calling.
    return order[rank + 1];
}

std::string Hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", value & 0xFFu);
    return text;
}

// Carries a fault from any depth of the decoder up to Run, which turns it into the result's error
// and errorOffset.
struct DecodeError : std::runtime_error {
    DecodeError(size_t at, const std::string &what) : std::runtime_error(what), offset(at) {}
    size_t offset;
};

struct Packet {
    size_t offset = 0;  // of its 0x1F
    unsigned char command = 0;
    // Points into the caller's stream, not a copy, so a packet is usable only while that input
    // lives.
    const unsigned char *payload = nullptr;
    size_t length = 0;
    size_t end = 0;  // offset just past its 0x88
};

// Reads a packet's payload field by field; anything left over or missing is an error.
class PayloadReader {
public:
    explicit PayloadReader(const Packet &packet) : m_packet(packet) {}

    unsigned Ebv() {
        // The first byte alone tells whether a second one belongs to the value. If that second
        // byte is missing, Byte() reports the payload as too short.
        const uint8_t first = uint8_t(Byte());
        return IsTwoByteEBV(first) ? DecodeEBV(first, uint8_t(Byte())) : first;
    }

    unsigned Byte() {
        // This check keeps m_pos from passing the length, so the subtraction in Remaining() cannot
        // wrap.
        if (m_pos >= m_packet.length)
            Fail("payload of " + std::to_string(m_packet.length) + " bytes is too short");
        return m_packet.payload[m_pos++];
    }

    size_t Remaining() const { return m_packet.length - m_pos; }
    const unsigned char *Here() const { return m_packet.payload + m_pos; }

    void Finish() const {
        if (Remaining() != 0)
            Fail("payload has " + std::to_string(Remaining()) + " bytes too many");
    }

    // Content faults are reported at the packet's start byte, not at the field that was being
    // read.
    [[noreturn]] void Fail(const std::string &what) const {
        throw DecodeError(m_packet.offset, "packet " + Hex(m_packet.command) + ": " + what);
    }

private:
    // Held by reference: the packet must outlive the reader.
    const Packet &m_packet;
    size_t m_pos = 0;
};

class Decoder {
public:
    Decoder(const unsigned char *data, size_t size, const DecodeLimits &limits)
        : m_data(data), m_size(size), m_limits(limits) {}

    DecodeResult Run() {
        try {
            // A packet takes at least four bytes (start, command, length, end), so the position
            // always advances. Empty input skips the loop and is a success with no pages.
            for (size_t pos = 0; pos < m_size;) {
                Packet packet = ReadPacket(pos);
                Handle(packet);
                pos = packet.end;
            }
            if (m_inPage)
                throw DecodeError(m_size, "stream ends inside the page that starts at offset " +
                                              std::to_string(m_page.offset));
            m_result.ok = true;
        } catch (const DecodeError &e) {
            m_result.error = e.what();
            m_result.errorOffset = e.offset;
        } catch (const std::bad_alloc &) {
            m_result.error = "out of memory for the page bitmaps";
            m_result.errorOffset = m_page.offset;
        }
        // The move empties the member result, so a Decoder is good for one Run only.
        return std::move(m_result);
    }

private:
    const unsigned char *m_data;
    size_t m_size;
    DecodeLimits m_limits;
    DecodeResult m_result;
    DecodedPage m_page;
    bool m_inPage = false;
    int m_rank = kRankStart;
    size_t m_bitmapTotal = 0;  // bitmap bytes of all pages so far

    // Moves pos past the length field, which is one or two bytes long, so the caller finds the
    // payload there.
    unsigned ReadLength(size_t &pos) const {
        if (pos >= m_size)
            throw DecodeError(pos, "stream ends inside a packet header");
        const uint8_t first = m_data[pos++];
        if (!IsTwoByteEBV(first))
            return first;
        if (pos >= m_size)
            throw DecodeError(pos - 1, "stream ends inside a two-byte payload length");
        return DecodeEBV(first, m_data[pos++]);
    }

    // Needs pos below the stream size, which Run's loop condition ensures; the first byte is read
    // without a check.
    Packet ReadPacket(size_t pos) const {
        Packet packet;
        packet.offset = pos;
        if (m_data[pos] != kStartByte)
            throw DecodeError(pos, "expected packet start 0x1F, found " + Hex(m_data[pos]));
        if (++pos >= m_size)
            throw DecodeError(pos, "stream ends inside a packet header");
        packet.command = m_data[pos];
        if (RankOf(packet.command) < 0)
            throw DecodeError(pos, "unknown command " + Hex(packet.command));
        size_t lengthAt = ++pos;
        packet.length = ReadLength(pos);
        // Compared by subtraction, so a large length cannot overflow a sum. In a 10-byte stream
        // with the payload at 3, length 8 fails here, while length 7 passes and is then caught
        // below, with no byte left for the end mark.
        if (packet.length > m_size - pos)
            throw DecodeError(lengthAt, "payload length " + std::to_string(packet.length) +
                                            " runs past the end of the stream");
        packet.payload = m_data + pos;
        pos += packet.length;
        if (pos == m_size)
            throw DecodeError(pos, "stream ends where the end byte 0x88 belongs");
        // The end byte is looked for only where the length puts it, so a payload may itself
        // contain 0x88.
        if (m_data[pos] != kEndByte)
            throw DecodeError(pos, "expected packet end 0x88, found " + Hex(m_data[pos]));
        packet.end = pos + 1;
        return packet;
    }

    // Cases that leave the switch by break have their payload checked for leftover bytes at the
    // bottom; those that return do that check themselves or consume the whole payload.
    void Handle(const Packet &packet) {
        if (!m_inPage)
            return StartPage(packet);
        CheckOrder(packet);
        PayloadReader reader(packet);
        switch (packet.command) {
            case kMode:
                return ReadMode(reader);
            case kLineWidth:
                m_page.lineBytes = reader.Ebv();
                break;
            case kDotFigures:
                m_page.maxSfDots = reader.Ebv();
                m_page.maxLEDots = reader.Ebv();
                break;
            case kDarkness:
                m_page.darkness = ReadSetting(reader, kMaxDarkness);
                break;
            case kSpeed:
                m_page.speed = ReadSetting(reader, kMaxSpeed);
                break;
            case kGapType:
                m_page.gapType = ReadSetting(reader, kMaxGapType);
                break;
            case kGapLength:
                m_page.gapDots = int(reader.Ebv());
                break;
            case kBlankLines:
                return ReadBlankLines(reader);
            case kPrintLine:
                return ReadPrintLine(reader);
            case kPageEnd:
                reader.Finish();
                return EndPage(packet);
        }
        reader.Finish();
    }

    void StartPage(const Packet &packet) {
        if (packet.command != kPageStart)
            throw DecodeError(packet.offset,
                              "packet " + Hex(packet.command) + " outside a page (expected 0x20)");
        PayloadReader(packet).Finish();
        // The previous page was moved into the result, so a fresh object is needed to bring back
        // zero counts and the -1 that marks absent settings.
        m_page = DecodedPage();
        m_page.offset = packet.offset;
        m_inPage = true;
        m_rank = kRankStart;
    }

    void CheckOrder(const Packet &packet) {
        int rank = RankOf(packet.command);
        if (rank == kRankStart)
            Misplaced(packet, "starts a page before 0x28 ended the one at offset " +
                                  std::to_string(m_page.offset));
        // Up to the dot figures no packet may be skipped: after the mode, a speed packet is
        // refused because the line width belongs there.
        if (m_rank < kRankDotFigures && packet.command != RequiredAfter(m_rank))
            Misplaced(packet, "where " + Hex(RequiredAfter(m_rank)) + " belongs");
        // Later header settings may be left out but not repeated or reversed: darkness then gap
        // type passes, and a speed after that fails. Once a body packet has come, no setting is
        // accepted, so the line width stays fixed while the bitmap grows.
        if (rank < kRankBody && rank <= m_rank)
            Misplaced(packet, "repeated or out of order in the page header");
        // The gap type is -1 when its packet was absent. A gap type of 0 is a valid setting, but
        // no gap length may follow it.
        if (packet.command == kGapLength &&
            (m_page.gapType < 1 || m_page.gapType > int(kMaxGapType)))
            Misplaced(packet, "without a gap type 1 to 4 before it");
        m_rank = rank;
    }

    [[noreturn]] void Misplaced(const Packet &packet, const std::string &why) const {
        throw DecodeError(packet.offset, "packet " + Hex(packet.command) + " " + why);
    }

    static void ReadMode(PayloadReader &reader) {
        if (reader.Byte() != kModeValue)
            reader.Fail("payload must be the byte 0x20");
        reader.Finish();
    }

    // The value is one plain byte, not an EBV. The caller still has to check for leftover bytes.
    static int ReadSetting(PayloadReader &reader, unsigned max) {
        unsigned value = reader.Byte();
        if (value > max)
            reader.Fail("value " + std::to_string(value) + " above " + std::to_string(max));
        return int(value);
    }

    void ReadBlankLines(PayloadReader &reader) {
        // The stream holds the run length minus one, so 0 stands for one line.
        unsigned count = reader.Ebv() + 1;
        reader.Finish();
        AddLines(reader, count, nullptr);
        m_page.blankPackets++;
    }

    void ReadPrintLine(PayloadReader &reader) {
        unsigned count = reader.Ebv() + 1;
        unsigned offset = reader.Ebv();
        // The dot bytes have no length of their own: whatever follows the two numbers is the span.
        // With a line width of 48 and an offset of 10, up to 38 bytes fit.
        size_t span = reader.Remaining();
        if (offset + span > m_page.lineBytes)
            reader.Fail("offset " + std::to_string(offset) + " + " + std::to_string(span) +
                        " bytes exceeds the line width of " + std::to_string(m_page.lineBytes) +
                        " bytes");
        // Bytes to the left and right of the span stay zero, that is blank. An empty span gives a
        // fully blank line that still counts as a print packet.
        std::vector<unsigned char> line(m_page.lineBytes, 0);
        if (span > 0)
            std::memcpy(line.data() + offset, reader.Here(), span);
        AddLines(reader, count, line.data());
        m_page.printPackets++;
    }

    // Appends `count` copies of `line` (null: blank lines) within the limits.
    void AddLines(const PayloadReader &reader, unsigned count, const unsigned char *line) {
        // The page's line count never exceeds the limit, so the subtraction cannot wrap; the
        // bitmap check below relies on the same rule for its total.
        if (count > m_limits.maxLines - m_page.lines)
            reader.Fail("page exceeds " + std::to_string(m_limits.maxLines) + " lines");
        size_t grow = size_t(count) * m_page.lineBytes;
        if (grow > m_limits.maxBitmapBytes - m_bitmapTotal)
            reader.Fail("bitmaps exceed " + std::to_string(m_limits.maxBitmapBytes) + " bytes");
        size_t at = m_page.bitmap.size();
        // The zero fill is all that blank lines need. Three lines of 48 bytes add 144 bytes, and
        // the loop then copies a print line into each 48-byte row.
        m_page.bitmap.resize(at + grow, 0);
        for (unsigned i = 0; line && m_page.lineBytes > 0 && i < count; i++)
            std::memcpy(m_page.bitmap.data() + at + size_t(i) * m_page.lineBytes, line,
                        m_page.lineBytes);
        // Counted only after the storage exists, which keeps the bitmap at exactly lines times
        // lineBytes; Dot and the PNG writer index by that.
        m_page.lines += count;
        m_bitmapTotal += grow;
    }

    void EndPage(const Packet &packet) {
        // Measured before the move below. Only here does a page reach the result, so one that is
        // cut short is never among the decoded pages.
        m_page.bytes = packet.end - m_page.offset;
        m_result.pages.push_back(std::move(m_page));
        m_inPage = false;
    }
};

bool Fail(std::string *error, const std::string &why) {
    if (error)
        *error = why;
    return false;
}

void OnPngError(png_structp png, png_const_charp message) {
    static_cast<std::string *>(png_get_error_ptr(png))->assign(message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Encodes the page into an open file. Kept free of objects with destructors,
// since libpng reports errors by a long jump back into this frame.
bool WritePngRows(FILE *file, const DecodedPage &page, std::string *why) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, why, OnPngError, OnPngWarning);
    if (!png)
        return Fail(why, "libpng could not start");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return Fail(why, "libpng could not start");
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, page.lineBytes * 8, page.lines, 1, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // In PNG a 1-bit gray 0 is black; in the bitmap a set bit is a (black) dot.
    png_set_invert_mono(png);
    // The row offset is computed in size_t, since the product of two unsigned values could wrap on
    // a large page.
    for (unsigned line = 0; line < page.lines; line++)
        png_write_row(png, page.bitmap.data() + size_t(line) * page.lineBytes);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool DecodedPage::Dot(unsigned k, unsigned line) const {
    // Tested before indexing, so any coordinates may be passed. Dot 10, for example, is in byte 1
    // under mask 0x80 >> 2, which is 0x20.
    if (line >= lines || k >= lineBytes * 8u)
        return false;
    return bitmap[size_t(line) * lineBytes + k / 8] & (0x80u >> (k % 8));
}

DecodeResult DecodeStream(const unsigned char *data, size_t size, const DecodeLimits &limits) {
    return Decoder(data, size, limits).Run();
}

DecodeResult DecodeStream(const std::string &bytes) {
    return DecodeStream(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

namespace {

// Runs before any output is opened, so a page without an image neither creates nor truncates a
// file.
bool HasImage(const DecodedPage &page, std::string *error) {
    if (page.lines == 0)
        return Fail(error, "page has no print lines, so no image");
    if (page.lineBytes == 0)
        return Fail(error, "page has a line width of 0, so no image");
    return true;
}

}  // namespace

bool EncodePng(const DecodedPage &page, std::string *png, std::string *error) {
    if (!HasImage(page, error))
        return false;
    char *buffer = nullptr;
    size_t size = 0;
    FILE *file = open_memstream(&buffer, &size);
    if (!file)
        return Fail(error, std::string("no memory for the image: ") + std::strerror(errno));
    std::string why;
    const bool written = WritePngRows(file, page, &why);
    const bool closed = std::fclose(file) == 0;
    if (written && closed)
        png->assign(buffer, size);
    // The stream's buffer belongs to the caller once closed, and is freed on success and failure
    // alike. *png is assigned only after a complete encode.
    std::free(buffer);
    if (!closed && written)
        why = "no memory for the image";
    return (written && closed) || Fail(error, why);
}

bool WritePng(const DecodedPage &page, const std::string &path, std::string *error) {
    if (!HasImage(page, error))
        return false;
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return Fail(error, "cannot create " + path + ": " + std::strerror(errno));
    std::string why;
    bool written = WritePngRows(file, page, &why);
    if (std::fclose(file) != 0 && written) {
        written = false;
        why = std::string("cannot write ") + std::strerror(errno);
    }
    if (written)
        return true;
    // Removes the partial file, so a failed write leaves no truncated PNG under the requested
    // name.
    std::remove(path.c_str());
    return Fail(error, path + ": " + why);
}

}  // namespace vexo
