// A raster document's pages, row by row, from any source of its bytes.
// libcups reads the stream's sync word and every page header; the rows of a
// compressed stream (PWG, Apple and CUPS version-2 raster) are decoded here,
// in the encoding libcups reads, by runs rather than by pixels: libcups
// copies a run one pixel at a time, as dear as the dither of the row. The
// bytes come through one buffer: libcups is handed all it asks for, which for
// its headers is their length, so that it never reads past them.
// The rows of an uncompressed stream are libcups's own. The filter and the
// printer application read their raster through it.
//
//   RasterRows rows(source, context);
//   if (!rows.Open()) ... not a raster stream
//   while (rows.ReadHeader(&header))
//       for each row: if (!rows.ReadRow(line)) ... the page ends there
#ifndef VEXO_RASTER_ROWS_H
#define VEXO_RASTER_ROWS_H

#include <cups/raster.h>

#include <cstddef>
#include <vector>

class RasterRows {
public:
    // source(context, buffer, size) reads at most size bytes, as a libcups
    // read callback: the count, 0 at the end, negative on an error.
    RasterRows(cups_raster_iocb_t source, void *context) : m_source(source), m_context(context) {}
    ~RasterRows();
    RasterRows(const RasterRows &) = delete;
    RasterRows &operator=(const RasterRows &) = delete;

    // Reads the sync word: false when the stream is not raster.
    bool Open();
    bool Opened() const { return m_raster != nullptr; }
    // Ends the libcups stream; nothing more is read.
    void Close();
    // The next page's header, as cupsRasterReadHeader2 takes it; false at
    // the end of the pages or at a header libcups refuses.
    bool ReadHeader(cups_page_header2_t *header);
    // The page's next row, cupsBytesPerLine bytes into line, as
    // cupsRasterReadPixels reads it; false when it cannot be read (the
    // stream ends or breaks inside it, or the page has no more rows).
    bool ReadRow(unsigned char *line);

private:
    static ssize_t HandLibcups(void *context, unsigned char *buffer, size_t size);
    bool Fill();
    bool Take(unsigned char *to, size_t count);
    bool DecodeNextRow();
    template <typename Bytes>
    bool DecodeRow(Bytes &bytes);
    void Repeat(unsigned char *at, size_t count) const;

    cups_raster_iocb_t m_source;
    void *m_context;
    cups_raster_t *m_raster = nullptr;
    bool m_compressed = false;
    unsigned char m_sync[4] = {};  // the stream's first bytes, as libcups took them
    size_t m_handed = 0;           // of those
    std::vector<unsigned char> m_buffer = std::vector<unsigned char>(1u << 16);
    size_t m_pos = 0, m_end = 0;  // the bytes read but not yet taken
    // The page's rows as the header gives them, and the decoder's state.
    size_t m_rowBytes = 0;
    size_t m_pixelBytes = 1;    // the unit of the runs
    unsigned char m_clear = 0;  // what clears a row to its end: white or black
    unsigned long m_rowsLeft = 0;
    unsigned m_repeats = 0;  // times the row decoded last is still to come
    std::vector<unsigned char> m_row;
};

#endif
