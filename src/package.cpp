/*
 * Builds framed packets and keeps them, in order, in a linked list of fixed-size pages that the
 * list owns. The Append methods for single values encode their payload and pass it to
 * AppendPackage, which reserves one block through Append and writes start byte, command, length,
 * payload and end byte into it. A packet therefore never straddles two pages. HandoverTo moves
 * whole pages between lists by relinking them, and Clean frees whatever a list still holds.
 */
#include "package.h"

#include <cstring>

CPackageList::CPackageList() : m_pHead(nullptr), m_pTail(nullptr) {}

CPackageList::~CPackageList() {
    Clean();
}

static CPackagePage *NewPage() {
    CPackagePage *page = new CPackagePage;  // data left uncleared: only m_nUsed bytes are read
    page->m_nUsed = 0;
    page->m_pNext = nullptr;
    return page;
}

// Null data reserves the block for the caller to fill. Null is returned only for a length no page
// can hold; a block that doesn't fit the tail page starts a new one, and the rest of the old page
// stays unused.
unsigned char *CPackageList::Append(const void *data, uint32_t length) {
    if (length > CPackagePage::kSize)
        return nullptr;

    if (!m_pTail) {
        m_pHead = m_pTail = NewPage();
    } else if (m_pTail->m_nUsed + length > CPackagePage::kSize) {
        CPackagePage *page = NewPage();
        m_pTail->m_pNext = page;
        m_pTail = page;
    }

    unsigned char *block = m_pTail->m_data + m_pTail->m_nUsed;
    if (data && length)
        memcpy(block, data, length);
    m_pTail->m_nUsed += length;
    return block;
}

// Writes one or two bytes, high byte first, so out needs room for two. A first byte of kTwoByteEBV
// or more tells the reader that a second follows.
uint32_t CPackageList::PutEBV(unsigned char *out, uint32_t value) {
    if (value > kMaxEBV)
        value = kMaxEBV;
    if (value < vexo_commands::kTwoByteEBV) {
        out[0] = static_cast<unsigned char>(value);
        return 1;
    }
    out[0] = static_cast<unsigned char>(vexo_commands::kTwoByteEBV | (value >> 8));
    out[1] = static_cast<unsigned char>(value & 0xFF);
    return 2;
}

bool CPackageList::AppendPackage(uint8_t command, const void *payload, uint32_t length) {
    return AppendPackage(command, payload, length, nullptr, 0);
}

bool CPackageList::AppendPackage(uint8_t command, const void *first, uint32_t firstLength,
                                 const void *second, uint32_t secondLength) {
    // Refuse before adding, so that two large parts cannot wrap the total.
    if (firstLength > kMaxPayload || secondLength > kMaxPayload - firstLength)
        return false;
    const uint32_t length = firstLength + secondLength;
    // Start, command and one or two length bytes. The limit must match PutEBV's, or the payload
    // would land on the second length byte or leave a hole: 191 bytes make a packet of 195, 192
    // make 197.
    const uint32_t header = length <= 191 ? 3 : 4;

    unsigned char *packet = Append(nullptr, header + length + 1);
    if (!packet)
        return false;

    packet[0] = kStart;
    packet[1] = command;
    PutEBV(packet + 2, length);
    unsigned char *payload = packet + header;
    if (firstLength)
        memcpy(payload, first, firstLength);
    if (secondLength)
        memcpy(payload + firstLength, second, secondLength);
    payload[length] = kEnd;
    return true;
}

bool CPackageList::AppendEmpty(uint8_t command) {
    return AppendPackage(command, nullptr, 0);
}

bool CPackageList::AppendByte(uint8_t command, uint8_t value) {
    return AppendPackage(command, &value, 1);
}

// Always two bytes, high byte first, unlike AppendEBV: 5 is sent as 0, 5.
bool CPackageList::AppendWord(uint8_t command, uint16_t value) {
    const unsigned char payload[2] = {static_cast<unsigned char>(value >> 8),
                                      static_cast<unsigned char>(value & 0xFF)};
    return AppendPackage(command, payload, 2);
}

bool CPackageList::AppendEBV(uint8_t command, uint16_t value) {
    unsigned char payload[2];
    return AppendPackage(command, payload, PutEBV(payload, value));
}

unsigned CPackageList::GetPages() const {
    unsigned pages = 0;
    for (const CPackagePage *page = m_pHead; page; page = page->m_pNext)
        pages++;
    return pages;
}

uint32_t CPackageList::GetBytes() const {
    uint32_t bytes = 0;
    for (const CPackagePage *page = m_pHead; page; page = page->m_pNext)
        bytes += page->m_nUsed;
    return bytes;
}

const CPackagePage *CPackageList::GetNext(const CPackagePage *page) const {
    return page ? page->m_pNext : nullptr;
}

// With front set, these pages go before the target's, otherwise behind them. An empty list, or the
// list itself as target, changes nothing.
void CPackageList::HandoverTo(CPackageList &target, bool front) {
    if (!m_pHead || &target == this)
        return;

    if (front) {
        if (target.m_pHead) {
            m_pTail->m_pNext = target.m_pHead;
            target.m_pHead = m_pHead;
        } else {
            target.m_pHead = m_pHead;
            target.m_pTail = m_pTail;
        }
    } else {
        if (target.m_pHead)
            target.m_pTail->m_pNext = m_pHead;
        else
            target.m_pHead = m_pHead;
        target.m_pTail = m_pTail;
    }
    // The target owns the pages now; keeping the pointers would make the destructor free them a
    // second time.
    m_pHead = m_pTail = nullptr;
}

void CPackageList::Clean() {
    CPackagePage *page = m_pHead;
    while (page) {
        // Read before the delete, since the link lives in the page being freed.
        CPackagePage *next = page->m_pNext;
        delete page;
        page = next;
    }
    m_pHead = m_pTail = nullptr;
}

// A complemented byte sum modulo 256: 200 and 100 add up to 300, kept as 44, and give 211. No data
// gives 255.
uint8_t CPackageList::CalcCRC(const unsigned char *data, uint32_t length) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; i++)
        sum = static_cast<uint8_t>(sum + data[i]);
    return static_cast<uint8_t>(~sum);
}
