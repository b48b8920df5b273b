// Packet list: the framed printer commands of one page, held in a chain of
// fixed-size pages so that appends never move bytes already written and a
// page header can be spliced in front of a finished page body.
#ifndef VEXO_PACKAGE_H
#define VEXO_PACKAGE_H

#include <cstdint>

#include "commands.h"

// One link of the chain. Only the first m_nUsed bytes of m_data are ever read.
struct CPackagePage {
    static constexpr uint32_t kSize = 4096;

    unsigned char m_data[kSize];
    uint32_t m_nUsed;
    CPackagePage *m_pNext;
};

class CPackageList {
public:
    static constexpr unsigned char kStart = vexo_commands::kPacketStart;
    static constexpr unsigned char kEnd = vexo_commands::kPacketEnd;
    static constexpr uint32_t kMaxEBV = vexo_commands::kMaxEBV;  // largest value with an EBV form
    static constexpr uint32_t kMaxPayload = CPackagePage::kSize - 5;

    CPackageList();
    ~CPackageList();
    CPackageList(const CPackageList &) = delete;
    CPackageList &operator=(const CPackageList &) = delete;

    // Reserves (data null) or copies a block inside the tail page; null when
    // the block is longer than a page.
    unsigned char *Append(const void *data, uint32_t length);

    bool AppendPackage(uint8_t command, const void *payload, uint32_t length);
    bool AppendPackage(uint8_t command, const void *first, uint32_t firstLength, const void *second,
                       uint32_t secondLength);
    bool AppendEmpty(uint8_t command);
    bool AppendByte(uint8_t command, uint8_t value);
    // Kept for the packet list's interface; the command set sends no 16-bit
    // word, and only the tests call it.
    bool AppendWord(uint8_t command, uint16_t value);
    bool AppendEBV(uint8_t command, uint16_t value);

    // Kept for the packet list's interface; only the tests count its pages.
    unsigned GetPages() const;
    uint32_t GetBytes() const;
    const CPackagePage *GetHead() const { return m_pHead; }
    const CPackagePage *GetNext(const CPackagePage *page) const;

    // Moves every page of this list to the front or the back of target.
    void HandoverTo(CPackageList &target, bool front);
    void Clean();

    // Kept for the packet list's interface: the printer stream carries no
    // checksum, and only the tests call it.
    static uint8_t CalcCRC(const unsigned char *data, uint32_t length);

    // Writes the EBV form of value (clamped to kMaxEBV, never wrapped) to out,
    // which has room for two bytes; returns the bytes written.
    static uint32_t PutEBV(unsigned char *out, uint32_t value);

private:
    CPackagePage *m_pHead;
    CPackagePage *m_pTail;
};

#endif
