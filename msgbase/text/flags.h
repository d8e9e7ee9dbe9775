// Attribute bits, the switches of flagSet and the FLAGS kludge.
//
// A message's status switches live in the attribute word of the stored
// header (the FTS-0001 bits, widened to 32 bits by JAM and Squish) and in the
// FLAGS kludge, a line of three-letter words for switches without a bit. The
// record holds them as attr, as the 28 switches of flagSet and as the texts
// flagsText and otherFlags; SyncFlags converts between them after every read
// and before every write.
//
//   index  attr mask   FLAGS word       index  attr mask  FLAGS word
//     0    0x0001      Pvt                14   0x8000     URq
//     1    0x0002      Cra                15   0x00010000 -
//     2    0x0004      Rcv                16   0x00020000 -
//     3    0x0008      Snt                17   0x80000000 -  (JAM deleted)
//     4    0x0010      Att                18   -          A/s
//     5    0x0020      Trs                19   -          Dir
//     6    0x0040      Orp                20   -          Zon
//     7    0x0080      K/s                21   -          Hub
//     8    0x0100      Loc                22   -          Imm
//     9    0x0200      Hld                23   -          Xma
//    10    0x0800      FRq                24   -          Kfs
//    11    0x1000      RRq                25   -          Tfs
//    12    0x2000      RRc                26   -          Lok
//    13    0x4000      ARq                27   -          Cfm
//                                          -   -          Dum (dropped)
//
// Bit 0x0400 and every other bit the table does not name pass through attr
// untouched.
#ifndef KIP_MSGBASE_TEXT_FLAGS_H_
#define KIP_MSGBASE_TEXT_FLAGS_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "msgbase/msg_record.h"

namespace quib {

// Attribute bits of attr.
inline constexpr std::uint32_t kAttrPrivate = 0x0001;
inline constexpr std::uint32_t kAttrCrash = 0x0002;
inline constexpr std::uint32_t kAttrReceived = 0x0004;
inline constexpr std::uint32_t kAttrSent = 0x0008;
inline constexpr std::uint32_t kAttrFileAttached = 0x0010;
inline constexpr std::uint32_t kAttrInTransit = 0x0020;
inline constexpr std::uint32_t kAttrOrphan = 0x0040;
inline constexpr std::uint32_t kAttrKillSent = 0x0080;
inline constexpr std::uint32_t kAttrLocal = 0x0100;
inline constexpr std::uint32_t kAttrHold = 0x0200;
inline constexpr std::uint32_t kAttrFileRequest = 0x0800;
inline constexpr std::uint32_t kAttrReturnReceiptRequest = 0x1000;
inline constexpr std::uint32_t kAttrIsReturnReceipt = 0x2000;
inline constexpr std::uint32_t kAttrAuditRequest = 0x4000;
inline constexpr std::uint32_t kAttrFileUpdateRequest = 0x8000;
// The library's three extra bits beyond the FTS-0001 word.
inline constexpr std::uint32_t kAttrExtra1 = 0x00010000;
inline constexpr std::uint32_t kAttrExtra2 = 0x00020000;
inline constexpr std::uint32_t kAttrExtra3 = 0x80000000;
// The JAM base keeps its deleted bit in the third extra bit.
inline constexpr std::uint32_t kAttrDeleted = kAttrExtra3;

// Indexes into flagSet.
inline constexpr int kFlagPrivate = 0;
inline constexpr int kFlagCrash = 1;
inline constexpr int kFlagReceived = 2;
inline constexpr int kFlagSent = 3;
inline constexpr int kFlagFileAttached = 4;
inline constexpr int kFlagInTransit = 5;
inline constexpr int kFlagOrphan = 6;
inline constexpr int kFlagKillSent = 7;
inline constexpr int kFlagLocal = 8;
inline constexpr int kFlagHold = 9;
inline constexpr int kFlagFileRequest = 10;
inline constexpr int kFlagReturnReceiptRequest = 11;
inline constexpr int kFlagIsReturnReceipt = 12;
inline constexpr int kFlagAuditRequest = 13;
inline constexpr int kFlagFileUpdateRequest = 14;
inline constexpr int kFlagExtra1 = 15;
inline constexpr int kFlagExtra2 = 16;
inline constexpr int kFlagExtra3 = 17;
inline constexpr int kFlagArchiveSent = 18;    // A/s
inline constexpr int kFlagDirect = 19;         // Dir
inline constexpr int kFlagZonegate = 20;       // Zon
inline constexpr int kFlagHubRoute = 21;       // Hub
inline constexpr int kFlagImmediate = 22;      // Imm
inline constexpr int kFlagXmail = 23;          // Xma
inline constexpr int kFlagKillFileSent = 24;   // Kfs
inline constexpr int kFlagTruncFileSent = 25;  // Tfs
inline constexpr int kFlagLock = 26;           // Lok
inline constexpr int kFlagConfirm = 27;        // Cfm

// Switches 0 to 17 are attribute bits; 0 to 14 also have a FLAGS word.
inline constexpr int kAttrFlagCount = 18;
inline constexpr int kWordAttrFlagCount = 15;
// Switches 18 to 27 exist only as FLAGS words.
inline constexpr int kFirstWordOnlyFlag = 18;

// The attr mask of switches 0 to 17.
inline constexpr std::array<std::uint32_t, kAttrFlagCount> kFlagMasks = {kAttrPrivate,
                                                                         kAttrCrash,
                                                                         kAttrReceived,
                                                                         kAttrSent,
                                                                         kAttrFileAttached,
                                                                         kAttrInTransit,
                                                                         kAttrOrphan,
                                                                         kAttrKillSent,
                                                                         kAttrLocal,
                                                                         kAttrHold,
                                                                         kAttrFileRequest,
                                                                         kAttrReturnReceiptRequest,
                                                                         kAttrIsReturnReceipt,
                                                                         kAttrAuditRequest,
                                                                         kAttrFileUpdateRequest,
                                                                         kAttrExtra1,
                                                                         kAttrExtra2,
                                                                         kAttrExtra3};

// The FLAGS words as the library stores them, each with its trailing blank:
// 15 for switches 0 to 14, 10 for switches 18 to 27, and "Dum ", which is
// recognised and dropped.
inline constexpr std::array<std::string_view, 26> kFlagWords = {
    "Pvt ", "Cra ", "Rcv ", "Snt ", "Att ", "Trs ", "Orp ", "K/s ", "Loc ",
    "Hld ", "FRq ", "RRq ", "RRc ", "ARq ", "URq ", "A/s ", "Dir ", "Zon ",
    "Hub ", "Imm ", "Xma ", "Kfs ", "Tfs ", "Lok ", "Cfm ", "Dum "};

// The FLAGS word of switch 0 to 14 or 18 to 27 (with its trailing blank);
// empty for 15 to 17 and any other index.
std::string_view FlagWord(int index);

// attr |= mask when on, else attr &= ~mask.
void SetAttr(MsgRecord& record, std::uint32_t mask, bool on);
// (attr & mask) != 0.
bool TestAttr(const MsgRecord& record, std::uint32_t mask);

// afterRead true, run by every ReadMsg after ReadText: the words of flagsText
// (found anywhere, in any letter case, followed by a blank) set the bits of
// switches 0 to 14 (never clearing a bit of the stored header) and switches
// 18 to 27; the known words are removed and what is left, trimmed, goes to
// otherFlags; flagsText is emptied; switches 0 to 17 then mirror attr.
//
// afterRead false, run by every WriteMsg before the stored header is built:
// the 18 bits of switches 0 to 17 are set or cleared from flagSet, and
// flagsText becomes the upper-case words of switches 18 to 27 that are on,
// then the words of otherFlags, separated by blanks: a word the library does
// not know is written back as it was read.
void SyncFlags(MsgRecord& record, bool afterRead = true);

}  // namespace quib

#endif  // KIP_MSGBASE_TEXT_FLAGS_H_
