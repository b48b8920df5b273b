/*
 * Serves a dithered page's rows from the dots stored for the page before, until a row differs or
 * the stored rows run out. From there the dither state is rebuilt by replaying stored rows, and
 * each new row overwrites the stored one of the same number. Start has to come before a page's
 * first RowToBits, as it turns the row count just reached into the rows on offer.
 */
#include "grey_repeat.h"

#include <cstring>

void GreyRepeat::Start(const GreyState &state) {
    const bool dither = state.mode == GreyMode::kDither;
    const bool same =
        dither && m_dither && state.width == m_width && state.from == m_from && state.to == m_to;
    // m_keeping and m_rows still describe the previous page here, so a page that outgrew the store
    // offers nothing.
    m_kept = same && m_keeping ? m_rows : 0;
    m_dither = dither;
    m_width = state.width;
    m_from = state.from;
    m_to = state.to;
    m_rows = 0;
    m_following = m_kept > 0;
    m_keeping = dither;
}

bool GreyRepeat::Follows(const uint8_t *grey, unsigned row) const {
    return row < m_kept && memcmp(grey + m_from, KeptGrey(row), Span()) == 0;
}

// The state after the rows before row, which were the kept page's: the state
// kept last before them, then the kept rows since.
void GreyRepeat::CatchUp(GreyState *state, unsigned row) {
    if (row == 0)
        return;
    // Counting from row - 1 picks a state that surely exists: row 16 replays 0 to 15, since a kept
    // page of 16 rows stored no state before row 16; row 17 replays only row 16.
    const unsigned from = (row - 1) / kStateRows * kStateRows;
    const size_t cells = size_t(m_width) + 2;
    std::vector<int16_t> &here = state->error[from & 1];
    memcpy(here.data(), m_errors.data() + from / kStateRows * cells, cells * sizeof(int16_t));
    state->clear[from & 1] = m_clear[from / kStateRows];
    state->clear[(from + 1) & 1] = false;  // its cells are whatever they were
    state->row = from;
    m_replay.resize(RowBytes());
    m_replayGrey.resize(m_width);
    for (unsigned y = from; y < row; y++) {
        memcpy(m_replayGrey.data() + m_from, KeptGrey(y), Span());
        GreyRowToBits(state, m_replayGrey.data(), m_replay.data());
    }
}

// Room for row, and the state before it where one is kept. False when the
// page has grown beyond what is kept.
bool GreyRepeat::Keep(const GreyState &state, unsigned row) {
    const size_t rows = size_t(row) + 1;
    if (rows * (Span() + RowBytes()) > kMaxKeptBytes)
        return false;
    if (m_grey.size() < rows * Span())
        m_grey.resize(rows * Span());
    if (m_bits.size() < rows * RowBytes())
        m_bits.resize(rows * RowBytes());
    if (row % kStateRows == 0) {
        const size_t cells = size_t(m_width) + 2, index = row / kStateRows;
        if (m_errors.size() < (index + 1) * cells)
            m_errors.resize((index + 1) * cells);
        if (m_clear.size() <= index)
            m_clear.resize(index + 1);
        memcpy(m_errors.data() + index * cells, state.error[row & 1].data(),
               cells * sizeof(int16_t));
        m_clear[index] = state.clear[row & 1];
    }
    return true;
}

void GreyRepeat::RowToBits(GreyState *state, const uint8_t *grey, unsigned char *bits) {
    if (!m_dither) {
        GreyRowToBits(state, grey, bits);
        return;
    }
    const unsigned row = m_rows++;
    if (m_following && Follows(grey, row)) {
        memcpy(bits, KeptBits(row), RowBytes());
        return;
    }
    if (m_following) {
        m_following = false;
        CatchUp(state, row);
    }
    // Keep must run before the dither changes the error rows. Once it fails, it is not tried again
    // on this page.
    m_keeping = m_keeping && Keep(*state, row);
    GreyRowToBits(state, grey, bits);
    if (m_keeping) {
        memcpy(KeptGrey(row), grey + m_from, Span());
        memcpy(KeptBits(row), bits, RowBytes());
    }
}
