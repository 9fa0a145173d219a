// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The exchange of a resident callbook program through the DOS multiplex interrupt, as such
// callbook programs speak it: the numbers and the layout of the areas, shared by the server's
// lookup and the resident callbook that answers on the platform's port.

#ifndef TALVORIN_PLATFORM_MULTIPLEX_INTERRUPT_H_
#define TALVORIN_PLATFORM_MULTIPLEX_INTERRUPT_H_

#include <cstddef>
#include <cstdint>

namespace talvorin {

inline constexpr int kMultiplexInterrupt = 0x2F;
// The multiplex number a callbook answers on when SAMAPI names no other.
inline constexpr int kDefaultMultiplex = 0x99;

// AL: the installation check (an installed program answers AL = 01h), and the request whose
// first byte at DS:SI says what is asked.
inline constexpr uint8_t kInstallationCheck = 0x00;
inline constexpr uint8_t kInstalled = 0x01;
inline constexpr uint8_t kRequestFunction = 0x01;
inline constexpr char kInformationRequest = 0x03;  // fills the area with an identification
inline constexpr char kLookupRequest = 0x04;       // "?" + call: the name at kNameOffset

// The reply area of a lookup: the call at offset 0, the name at offset 70, in a field of 12
// bytes ended by 00h (so 11 bytes of name at most).
inline constexpr size_t kInformationArea = 100;
inline constexpr size_t kLookupArea = 600;
inline constexpr size_t kNameOffset = 70;
inline constexpr size_t kNameField = 12;

}  // namespace talvorin

#endif  // TALVORIN_PLATFORM_MULTIPLEX_INTERRUPT_H_
