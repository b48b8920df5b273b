// The dither of a page that repeats the last one. Labels come in runs of the
// same page, and the dither, the slow part of a grey page, makes the same dots
// from the same rows: while a page's rows are the last page's, row for row
// from the top, its dots are the ones kept of the last page. At the first row
// that differs, the dither's state is that of the last page at that row
// (restored from the state kept every kStateRows rows and the few rows since),
// and the page goes on as any other, kept in its turn.
//
//   GreyRepeat repeat;              // one for the job: it outlives the pages
//   per page: GreyStart(&state, ...); GreyPrintedColumns(...); repeat.Start(state);
//   for each row: repeat.RowToBits(&state, luminance, bits);
#ifndef VEXO_GREY_REPEAT_H
#define VEXO_GREY_REPEAT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "greyscale.h"

class GreyRepeat {
public:
    // The rows kept of a page are at most this many bytes (luminance and
    // dots); the rows of a larger page are dithered as they come.
    static constexpr size_t kMaxKeptBytes = 16u << 20;
    // The dither's state is kept before every this many rows.
    static constexpr unsigned kStateRows = 16;

    // A new page, its state just started: the last page kept serves it when
    // both are dithered at the same width and printed columns.
    void Start(const GreyState &state);

    // GreyRowToBits, the same dots, the last page's while the rows are.
    void RowToBits(GreyState *state, const uint8_t *grey, unsigned char *bits);

private:
    bool Follows(const uint8_t *grey, unsigned row) const;
    void CatchUp(GreyState *state, unsigned row);
    bool Keep(const GreyState &state, unsigned row);
    // The kept luminance is that of the printed columns, all the dither reads.
    size_t Span() const { return m_to > m_from ? m_to - m_from : 0; }
    uint8_t *KeptGrey(unsigned row) { return m_grey.data() + size_t(row) * Span(); }
    const uint8_t *KeptGrey(unsigned row) const { return m_grey.data() + size_t(row) * Span(); }
    unsigned char *KeptBits(unsigned row) { return m_bits.data() + size_t(row) * RowBytes(); }
    size_t RowBytes() const { return (size_t(m_width) + 7) / 8; }

    bool m_dither = false;
    unsigned m_width = 0, m_from = 0, m_to = 0;
    unsigned m_kept = 0;                  // rows of the last page that serve this one
    unsigned m_rows = 0;                  // rows of this page so far
    bool m_following = false;             // its rows so far are the kept page's
    bool m_keeping = false;               // its rows are being kept
    std::vector<uint8_t> m_grey;          // the kept rows' luminance, printed columns
    std::vector<unsigned char> m_bits;    // and their dots
    std::vector<int16_t> m_errors;        // the dither's error row before every kStateRows rows
    std::vector<uint8_t> m_clear;         // and whether it was all zero
    std::vector<unsigned char> m_replay;  // the dots of rows dithered again, not used
    std::vector<uint8_t> m_replayGrey;    // a kept row again at its place in a whole row
};

#endif
