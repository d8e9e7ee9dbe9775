// FidoNet address texts of a message record.
//
// The record keeps each address as four separate 16-bit words (zone, net,
// node, point) and a domain string; 0xFFFF in a word marks a value that no
// source has filled. Addresses travel as text:
//
//   written:  zone ":" net "/" node ["." point]    point only when not 0
//   read:     words cut at any of . / : @ (runs of delimiters count as one):
//             word 1 zone, 2 net, 3 node, 4 point, 5 domain, by position
//
// Numbers are written in unsigned decimal without leading zeros; an unset
// word (kUnsetAddress) is written as 65535. Reading converts each word with StrToInt, so a
// word that is not a whole number gives 0.
#ifndef KIP_MSGBASE_TEXT_ADDRESS_H_
#define KIP_MSGBASE_TEXT_ADDRESS_H_

#include <cstdint>
#include <string_view>

#include "msgbase/msg_record.h"
#include "msgbase/platform/short_string.h"

namespace quib {

// zone ":" net "/" node, then "." point when point is not 0.
String255 AddressText(std::uint16_t zone, std::uint16_t net, std::uint16_t node,
                      std::uint16_t point);

// The origin (destination) address of the record as text; the domain is not
// written. Unset words are written as 65535: these texts are for display and
// for the origin line, never for a stored address field.
String255 OrigAddrText(const MsgRecord& record);
String255 DestAddrText(const MsgRecord& record);

// The value a stored header field keeps for an address word: 0 for an unset
// word, the word itself otherwise. No format stores kUnsetAddress: other
// software would show it as an address and build kludges from it.
constexpr std::uint16_t StoredAddressWord(std::uint16_t word) {
  return word == kUnsetAddress ? std::uint16_t{0} : word;
}

// Whether zone, net and node all hold a value, so that the address can be
// stored as text (the point may be unset: it is then written as none).
constexpr bool AddressComplete(std::uint16_t zone, std::uint16_t net, std::uint16_t node) {
  return zone != kUnsetAddress && net != kUnsetAddress && node != kUnsetAddress;
}

// Fills the origin of the record from an address text such as
// "2:345/6.7@fidonet" (the JAM origin-address subfield). Sets msgId to the
// text, a blank and a fresh serial (a later MSGID replaces it); keeps the
// destination part of intl and puts the address without its point behind
// it; sets the four origin words unconditionally and origDomain to word 5.
void ParseOrigAddr(std::string_view text, MsgRecord& record);

// Fills the destination of the record from an address text: intl becomes the
// address without its point, a blank and the origin part intl had (its
// second word, or its first when it has only one); the four destination
// words and destDomain are set from the text.
void ParseDestAddr(std::string_view text, MsgRecord& record);

// Appends a ^AVia trace line with the given value to the record's
// traceLines.
void AddViaLine(std::string_view text, MsgRecord& record);

// The receiver name, as the JAM and Squish writers take it.
String255 GetToName(const MsgRecord& record);

}  // namespace quib

#endif  // KIP_MSGBASE_TEXT_ADDRESS_H_
