// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The sender's name from a resident callbook program, asked through the multiplex interrupt.

#ifndef TALVORIN_CALLBOOK_LOOKUP_CALLBOOK_H_
#define TALVORIN_CALLBOOK_LOOKUP_CALLBOOK_H_

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace talvorin {

// The multiplex number from the value of SAMAPI: rounded to the nearest whole number (halves
// to even); 1 to 255 is taken, anything else gives 99h.
int MultiplexNumber(std::string_view samapi);

// The name in a lookup reply area: the bytes of the 12-byte field at offset 70 before its
// first 00h (empty without one), lower-cased, with the first byte and every byte after a blank
// upper-cased.
std::string NameFromReply(std::string_view area);

// Asks the callbook installed on SAMAPI's multiplex number for `call`. Without a callbook the
// call and the name stay as they are. With one, the call becomes upper case and the name is
// set: the reply's name when the reply holds the call, else empty. Reports no failure.
void LookupCallbook(Platform& platform, std::string& call, std::string& name);

}  // namespace talvorin

#endif  // TALVORIN_CALLBOOK_LOOKUP_CALLBOOK_H_
