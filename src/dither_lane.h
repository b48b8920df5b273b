// The dither of a page on a thread of its own. Error diffusion is serial along
// a page (every row needs the error the row before leaves, and a serpentine
// row starts where the one before ended), but it needs nothing of the front
// end's work: while the front end reads and decodes the next rows, the lane
// dithers those handed over, in order, with the page's own state, so the dots
// are exactly those of the rows dithered one after another where they come.
//
//   DitherLane lane;                   // one for the page feeder: its thread serves every page
//   lane.Begin(&state, &repeat, width) // false: no thread, the caller dithers itself
//   for each row: grey = lane.Slot(); ... fill grey; lane.Push(bits);
//   lane.Wait();                       // every row handed over has its dots
//
// Rows in flight are at most a bound of slots (a few hundred of a label's
// rows, fewer of a wide page): the front end waits for room beyond them. The
// thread ends with the lane, once the rows handed over are done.
#ifndef VEXO_DITHER_LANE_H
#define VEXO_DITHER_LANE_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "grey_repeat.h"
#include "greyscale.h"

class DitherLane {
public:
    // Rows a sleeping lane lets pass before it is woken, unless the front end
    // waits for it: each wake costs the two threads some microseconds.
    static constexpr unsigned kBatchRows = 32;
    // The slots hold at most about this many bytes of luminance (at least
    // 2 * kBatchRows rows, at most kMostSlots).
    static constexpr size_t kSlotBytes = 1u << 20;
    static constexpr unsigned kMostSlots = 512;

    DitherLane() = default;
    ~DitherLane();
    DitherLane(const DitherLane &) = delete;
    DitherLane &operator=(const DitherLane &) = delete;

    // A page of width pixels begins, its rows dithered by repeat with state,
    // which are the lane's until Wait() returns. False when no thread can be
    // started: nothing is handed over, and the caller dithers the page itself.
    bool Begin(GreyState *state, GreyRepeat *repeat, unsigned width);

    // Where the next row's luminance goes: width bytes, a byte a column.
    // Waits for a free slot.
    uint8_t *Slot();
    // Hands over the row filled in Slot(); its dots go to bits, a row of the
    // page that nothing else touches until Wait().
    void Push(unsigned char *bits);

    // Returns once every row handed over has its dots.
    void Wait();

private:
    bool StartThread();
    void Run();
    bool LaneMayGo() const;
    void WakeLane();
    void WakeFront();
    template <typename Ready>
    void FrontSleeps(Ready ready);
    uint8_t *SlotGrey(uint64_t row) { return m_grey.data() + size_t(row % m_slots) * m_width; }

    std::thread m_thread;
    GreyState *m_state = nullptr;
    GreyRepeat *m_repeat = nullptr;
    unsigned m_width = 0;
    unsigned m_slots = 0;
    std::vector<uint8_t> m_grey;          // the slots' luminance, m_width bytes each
    std::vector<unsigned char *> m_bits;  // where each slot's dots go
    // Rows handed over and rows dithered, since the lane began: the front end
    // writes the first, the lane the second, each on a line of its own, which
    // the other side reads only when the count it saw last does not do.
    alignas(64) std::atomic<uint64_t> m_pushed{0};
    uint64_t m_doneSeen = 0;  // the front end's
    alignas(64) std::atomic<uint64_t> m_done{0};
    uint64_t m_pushedSeen = 0;  // the lane's
    // What either side reads at every row and writes seldom.
    alignas(64) std::atomic<bool> m_frontWaits{false};  // the front end needs the lane now
    std::atomic<bool> m_frontSleeps{false};
    std::atomic<bool> m_laneSleeps{false};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;  // only for sleeping and waking
    alignas(64) std::condition_variable m_laneWake, m_frontWake;
};

#endif
