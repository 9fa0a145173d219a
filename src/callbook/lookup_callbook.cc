// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "callbook/lookup_callbook.h"

#include <cmath>

#include "platform/multiplex_interrupt.h"
#include "text/text.h"

namespace talvorin {

int MultiplexNumber(std::string_view samapi) {
  // The default rounding takes halves to even. A number too large for 32 bits is infinite, so
  // no multiplex number either.
  float value = std::nearbyint(NumberValue(samapi));
  if (value >= 1 && value <= 255) return static_cast<int>(value);
  return kDefaultMultiplex;
}

std::string NameFromReply(std::string_view area) {
  std::string_view field = area.substr(std::min(area.size(), kNameOffset), kNameField);
  size_t end = field.find('\0');
  if (end == std::string_view::npos) return std::string();
  std::string name = LowerCase(field.substr(0, end));
  for (size_t i = 0; i < name.size(); ++i) {
    if (i == 0 || name[i - 1] == ' ') name[i] = UpperCase(name.substr(i, 1))[0];
  }
  return name;
}

void LookupCallbook(Platform& platform, std::string& call, std::string& name) {
  const uint16_t base =
      static_cast<uint16_t>(MultiplexNumber(platform.GetEnvironment("SAMAPI")) << 8);
  // One register set serves every call; only AX changes between them.
  Registers in;
  std::string no_request;
  std::string no_area;
  in.ax = base;
  Registers out = platform.CallInterrupt(kMultiplexInterrupt, in, no_request, no_area);
  if ((out.ax & 0xFF) != kInstalled || (out.ax >> 8) == 0) return;

  in.ax = static_cast<uint16_t>(base + kRequestFunction);
  std::string information_request(1, kInformationRequest);
  std::string information_area(kInformationArea, ' ');
  platform.CallInterrupt(kMultiplexInterrupt, in, information_request, information_area);

  std::string upper_call = UpperCase(call);
  // The callbook program's request layout: 04h, four 00h, "?", the call, 500 blanks, 00h.
  std::string lookup_request = std::string(1, kLookupRequest) + std::string("\0\0\0\0?", 5);
  lookup_request += upper_call;
  lookup_request.append(500, ' ');
  lookup_request += '\0';
  std::string area(kLookupArea, ' ');
  platform.CallInterrupt(kMultiplexInterrupt, in, lookup_request, area);

  call = upper_call;
  area = UpperCase(area);
  name = Contains(area, call) ? NameFromReply(area) : std::string();
}

}  // namespace talvorin
