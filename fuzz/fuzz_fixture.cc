// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "fuzz_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "callbook/resident_callbook.h"
#include "context/run_context.h"
#include "run/run_server.h"
#include "support/fake_platform.h"

namespace talvorin {

namespace {

std::unique_ptr<MemoryFileSystem> station_files;

// How long a file must stand unchanged before a run may cache it in memory, and a little more.
constexpr int64_t kPastSettling = 2000000000;

void RunOnce() {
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

// Every entry of the station and what it holds.
std::map<std::string, std::string> StationContents() {
  std::map<std::string, std::string> contents;
  for (const std::string& name : StationFiles().Names()) {
    contents[name] = name.back() == '/' ? std::string() : StationFiles().Get(name);
  }
  return contents;
}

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
  // First as the station's files were just written, so that every file is read as it stands;
  // then on the same files once they have settled, so that the run caches the database, the
  // trailers and what else it may cache, and answers from memory. Both runs must leave the
  // station byte for byte alike.
  MemoryFileSystem& files = StationFiles();
  const MemoryFileSystem::Snapshot station = files.TakeSnapshot();
  const int64_t written = files.now_ns;
  RunOnce();
  const std::map<std::string, std::string> read_as_it_stands = StationContents();
  files.PutSnapshot(station);
  files.now_ns = written + kPastSettling;
  RunOnce();
  const std::map<std::string, std::string> cached = StationContents();
  if (cached == read_as_it_stands) return;
  for (const auto& [name, bytes] : read_as_it_stands) {
    auto other = cached.find(name);
    if (other == cached.end() || other->second != bytes) {
      fprintf(stderr, "the runs with cached files and with files read as they stand differ in %s\n",
              name.c_str());
    }
  }
  for (const auto& [name, bytes] : cached) {
    if (!read_as_it_stands.contains(name))
      fprintf(stderr, "only the cached run left %s\n", name.c_str());
  }
  std::abort();
}

}  // namespace talvorin
