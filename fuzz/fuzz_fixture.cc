// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "fuzz_fixture.h"

#include <memory>

#include "context/run_context.h"
#include "callbook/resident_callbook.h"
#include "run/run_server.h"
#include "support/fake_platform.h"

namespace talvorin {

namespace {

std::unique_ptr<MemoryFileSystem> station_files;

}  // namespace

MemoryFileSystem& StationFiles() {
  if (!station_files) station_files = std::make_unique<MemoryFileSystem>();
  return *station_files;
}

std::string FuzzBytes(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

void PutFile(const std::string& name, std::string_view bytes) { StationFiles().Put(name, bytes); }

std::string RequestMessageText(const std::string& call, std::string_view subject) {
  std::string text = "SP ZORDAX < " + call + " $1_N0BBS\r\n";
  text += subject;
  text += "\r\nR:261222/0800Z @:F6HUB.#75.FRA.EURO #:77 $:6_F6HUB\r\n\r\nplease\r\n/EX\r\n";
  return text;
}

void ResetStation() {
  station_files = std::make_unique<MemoryFileSystem>();
  PutFile("TALVORIN.CFG", "N0BBS\r\nZORDAX\r\n \r\n1500\r\n1200\r\n");
  PutFile("TALSPLIT.CFG",
          "; pattern, split size, HOLD, *multiplier\r\nN0HLD 300 HOLD\r\nLOCAL 900\r\n"
          ".EURO 200 *2\r\n");
  PutFile("ZORDAX.DAT",
          "Subject: 12 Packet radio primer\r\nPacket radio carries text.\r\n\r\n"
          "Subject: 40 Local nets\r\nThe local net meets every Tuesday.\r\n"
          "Subject: 146.52 Simplex\r\n146.520 MHz.\r\n");
  PutFile("CLUB.DAT", "Subject: 1 Swap meet\r\nAt the fire hall.\r\n");
  PutFile("ZORDAX.REP",
          "Welcome to the ZORDAX request server.\r\nSend W for the catalogue.\r\n"
          "Send a number for a record.\r\nLong replies are split into numbered messages.\r\n");
  PutFile("REQWHAT.TRL", "Send a record number as the subject.\r\n");
  PutFile("ZORDAX.TRL", "Questions? Ask the sysop.\r\n");
  PutFile("ROTATE.TRL", " 2\r\n73 de N0BBS\r\nGood DX\r\nZORDAX answers W\r\n");
  PutFile(kFuzzCallbook, "; call, name\r\nN0CALL  MARY ANN\r\nF5XYZ PIERRE\r\n");
  PutFile("ZORDAX.IN", RequestMessageText("N0CALL", "W") + RequestMessageText("F5XYZ", "12") +
                           RequestMessageText("N0HLD", "I") + RequestMessageText("N1ABC", "WD") +
                           RequestMessageText("N1ABC", "") + RequestMessageText("F5XYZ", "99"));
}

void RunStation() {
  FakePlatform fake;
  ResidentCallbook callbook(StationFiles(), kFuzzCallbook);
  fake.port = [&callbook](int number, const Registers& in, const std::string& request,
                          std::string& area) {
    return callbook.Interrupt(number, in, request, area);
  };
  RunContext run;
  run.platform = &fake;
  run.files = &StationFiles();
  RunServer(run);
}

}  // namespace talvorin
