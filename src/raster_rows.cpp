#include "raster_rows.h"

#include <algorithm>
#include <cstring>

#include "greyscale.h"  // HeaderNumber

RasterRows::~RasterRows() {
    Close();
}

void RasterRows::Close() {
    if (m_raster)
        cupsRasterClose(m_raster);
    m_raster = nullptr;
}

bool RasterRows::Fill() {
    m_pos = 0;
    const ssize_t got = m_source(m_context, m_buffer.data(), m_buffer.size());
    m_end = got > 0 ? size_t(got) : 0;
    return m_end > 0;
}

// The next count bytes of the stream into to; false when it ends first.
bool RasterRows::Take(unsigned char *to, size_t count) {
    while (count > 0) {
        if (m_pos == m_end && !Fill())
            return false;
        const size_t n = std::min(count, m_end - m_pos);
        memcpy(to, m_buffer.data() + m_pos, n);
        m_pos += n;
        to += n;
        count -= n;
    }
    return true;
}

// All that libcups asks for, as far as the stream goes: given less, it would
// fill a buffer of its own from the stream past the header it reads.
ssize_t RasterRows::HandLibcups(void *context, unsigned char *buffer, size_t size) {
    RasterRows *rows = static_cast<RasterRows *>(context);
    size_t handed = 0;
    while (handed < size && (rows->m_pos < rows->m_end || rows->Fill())) {
        const size_t n = std::min(size - handed, rows->m_end - rows->m_pos);
        memcpy(buffer + handed, rows->m_buffer.data() + rows->m_pos, n);
        rows->m_pos += n;
        handed += n;
    }
    for (size_t i = 0; i < handed && rows->m_handed < sizeof(rows->m_sync); i++)
        rows->m_sync[rows->m_handed++] = buffer[i];
    return ssize_t(handed);
}

bool RasterRows::Open() {
    m_raster = cupsRasterOpenIO(HandLibcups, this, CUPS_RASTER_READ);
    static const char *const compressed[] = {"RaS2", "2SaR", "UNIR", "RINU"};
    for (const char *word : compressed)
        m_compressed = m_compressed || memcmp(m_sync, word, sizeof(m_sync)) == 0;
    return m_raster != nullptr;
}

bool RasterRows::ReadHeader(cups_page_header2_t *header) {
    if (!m_raster || !cupsRasterReadHeader2(m_raster, header))
        return false;
    // The enumerated members hold whatever the stream carried: read as the numbers they are.
    const int order = HeaderNumber(header->cupsColorOrder);
    const bool chunked = order == CUPS_ORDER_CHUNKED;
    const unsigned bits = chunked ? header->cupsBitsPerPixel : header->cupsBitsPerColor;
    m_pixelBytes = bits >= 8 ? (bits + 7) / 8 : 1;
    m_rowsLeft = order == CUPS_ORDER_PLANAR
                     ? (unsigned long)header->cupsHeight * header->cupsNumColors
                     : header->cupsHeight;
    switch (HeaderNumber(header->cupsColorSpace)) {
        case CUPS_CSPACE_W:
        case CUPS_CSPACE_RGB:
        case CUPS_CSPACE_SW:
        case CUPS_CSPACE_SRGB:
        case CUPS_CSPACE_RGBW:
        case CUPS_CSPACE_ADOBERGB:
            m_clear = 0xff;
            break;
        default:
            m_clear = 0x00;
            break;
    }
    m_rowBytes = header->cupsBytesPerLine;  // its room is made as its first row is read
    m_repeats = 0;
    return true;
}

// The first pixel at `at` again over the count bytes that follow it.
void RasterRows::Repeat(unsigned char *at, size_t count) const {
    if (m_pixelBytes == 1) {
        memset(at + 1, at[0], count - 1);
        return;
    }
    for (size_t i = m_pixelBytes; i < count; i++)
        at[i] = at[i - m_pixelBytes];
}

namespace {

// The stream's bytes for a row's decoding: through Take, which refills the
// buffer and can meet the stream's end, or straight from the buffer, where a
// whole row's encoding is known to lie.
struct TakenBytes {
    RasterRows *rows;
    bool (RasterRows::*take)(unsigned char *, size_t);
    bool Get(unsigned char *to, size_t count) { return (rows->*take)(to, count); }
};

struct BufferedBytes {
    const unsigned char *at;
    bool Get(unsigned char *to, size_t count) {
        if (count == 1)
            *to = *at;
        else
            memcpy(to, at, count);
        at += count;
        return true;
    }
};

}  // namespace

// One row of the encoding into m_row: a byte of 128 clears the row to its
// end; one above 128 starts 257 - byte literal pixels; any other repeats the
// next pixel byte + 1 times. Runs stop at the row's end.
template <typename Bytes>
bool RasterRows::DecodeRow(Bytes &bytes) {
    unsigned char *at = m_row.data();
    size_t left = m_rowBytes;
    while (left > 0) {
        unsigned char code;
        if (!bytes.Get(&code, 1))
            return false;
        if (code == 128) {
            memset(at, m_clear, left);
            return true;
        }
        size_t count = (code & 128 ? 257u - code : code + 1u) * m_pixelBytes;
        if (count > left)
            count = left;
        if (code & 128) {
            if (!bytes.Get(at, count))
                return false;
        } else {
            if (count < m_pixelBytes)
                return true;  // the rest of the row stays as it was
            if (!bytes.Get(at, m_pixelBytes))
                return false;
            Repeat(at, count);
        }
        at += count;
        left -= count;
    }
    return true;
}

// A row's encoding takes at most two bytes a pixel byte (a code and a pixel
// each, or a code and its literals), and its repeat count one more: where the
// buffer holds that much, the row is decoded straight from it.
bool RasterRows::DecodeNextRow() {
    // A header's claim alone costs no memory: a page refused is never read.
    if (m_row.size() != m_rowBytes)
        m_row.assign(m_rowBytes, 0);
    if (m_end - m_pos > 2 * m_rowBytes) {
        BufferedBytes buffered{m_buffer.data() + m_pos};
        unsigned char times;
        buffered.Get(&times, 1);
        DecodeRow(buffered);
        m_pos = size_t(buffered.at - m_buffer.data());
        m_repeats = times + 1u;
        return true;
    }
    TakenBytes taken{this, &RasterRows::Take};
    unsigned char times;
    if (!taken.Get(&times, 1) || !DecodeRow(taken))
        return false;
    m_repeats = times + 1u;
    return true;
}

bool RasterRows::ReadRow(unsigned char *line) {
    if (!m_raster || m_rowsLeft == 0 || m_rowBytes == 0)
        return false;
    if (!m_compressed) {
        const unsigned bytes = unsigned(m_rowBytes);
        if (cupsRasterReadPixels(m_raster, line, bytes) != bytes)
            return false;
        m_rowsLeft--;
        return true;
    }
    if (m_repeats == 0 && !DecodeNextRow())  // then it comes once and its first byte's times more
        return false;
    memcpy(line, m_row.data(), m_rowBytes);
    m_repeats--;
    m_rowsLeft--;
    return true;
}
