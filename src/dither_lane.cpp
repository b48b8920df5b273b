#include "dither_lane.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <system_error>

DitherLane::~DitherLane() {
    if (!m_thread.joinable())
        return;
    m_stop.store(true);
    WakeLane();
    m_thread.join();
}

// The thread takes no signal: a front end's signals (the filter's cancel)
// stay with the thread that waits for them.
bool DitherLane::StartThread() {
    sigset_t all, before;
    sigfillset(&all);
    if (pthread_sigmask(SIG_SETMASK, &all, &before) != 0)
        return false;
    try {
        m_thread = std::thread(&DitherLane::Run, this);
    } catch (const std::system_error &) {
        // No thread: the page is dithered where it comes, as it would be here.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return m_thread.joinable();
}

bool DitherLane::Begin(GreyState *state, GreyRepeat *repeat, unsigned width) {
    Wait();
    if (!m_thread.joinable() && !StartThread())
        return false;
    m_state = state;
    m_repeat = repeat;
    width = std::max(width, 1u);
    if (width != m_width) {
        m_width = width;
        m_slots = unsigned(std::clamp<size_t>(kSlotBytes / width, 2 * kBatchRows, kMostSlots));
        m_grey.assign(size_t(m_slots) * width, 255);
        m_bits.assign(m_slots, nullptr);
    }
    return true;
}

// The lane goes on with a batch of rows, with any row while the front end
// waits for it, and to its end.
bool DitherLane::LaneMayGo() const {
    const uint64_t waiting = m_pushed.load() - m_done.load();
    return waiting >= kBatchRows || (waiting > 0 && m_frontWaits.load()) || m_stop.load();
}

void DitherLane::WakeLane() {
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_laneWake.notify_one();
}

void DitherLane::WakeFront() {
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_frontWake.notify_one();
}

// Each side marks that it sleeps before it looks a last time, and the other
// looks at the mark after it has moved its count, so no wake is lost.
template <typename Ready>
void DitherLane::FrontSleeps(Ready ready) {
    if (ready())
        return;
    m_frontWaits.store(true);
    if (m_laneSleeps.load())
        WakeLane();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_frontSleeps.store(true);
        m_frontWake.wait(lock, ready);
        m_frontSleeps.store(false);
    }
    m_frontWaits.store(false);
}

uint8_t *DitherLane::Slot() {
    const uint64_t pushed = m_pushed.load(std::memory_order_relaxed);
    if (pushed - m_doneSeen >= m_slots)
        m_doneSeen = m_done.load();
    if (pushed - m_doneSeen >= m_slots) {  // then room for a batch, not a row at a time
        FrontSleeps([this] { return m_pushed.load() - m_done.load() + kBatchRows <= m_slots; });
        m_doneSeen = m_done.load();
    }
    return SlotGrey(pushed);
}

void DitherLane::Push(unsigned char *bits) {
    const uint64_t row = m_pushed.load(std::memory_order_relaxed);
    m_bits[row % m_slots] = bits;
    m_pushed.store(row + 1);
    if (m_laneSleeps.load() && LaneMayGo())
        WakeLane();
}

void DitherLane::Wait() {
    FrontSleeps([this] { return m_done.load() == m_pushed.load(); });
}

void DitherLane::Run() {
    uint64_t done = m_done.load();
    for (;;) {
        if (m_pushedSeen == done)
            m_pushedSeen = m_pushed.load();
        if (m_pushedSeen == done) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_laneSleeps.store(true);
            m_laneWake.wait(lock, [this] { return LaneMayGo(); });
            m_laneSleeps.store(false);
            m_pushedSeen = m_pushed.load();
            if (m_stop.load() && m_pushedSeen == done)
                return;
            continue;
        }
        m_repeat->RowToBits(m_state, SlotGrey(done), m_bits[done % m_slots]);
        m_done.store(++done);
        if (m_frontSleeps.load() && (done % kBatchRows == 0 || done == m_pushed.load()))
            WakeFront();  // it waits for room or for every row: either comes here
    }
}
