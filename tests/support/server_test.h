// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The place the logic tests run in: a run on the fake machine, its files in memory.

#ifndef TALVORIN_TESTS_SUPPORT_SERVER_TEST_H_
#define TALVORIN_TESTS_SUPPORT_SERVER_TEST_H_

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "context/request_context.h"
#include "context/run_context.h"
#include "support/fake_platform.h"
#include "support/memory_file_system.h"

namespace talvorin {

// A test of the logic on the fake machine, its files in memory: a run context, and a request
// context for the request under test. The setup values are those of a small station: BBS
// N0BBS, server address ZORDAX, no prefix, limits 1500 and 0; the request file is ZORDAX.IN.
class ServerTest : public ::testing::Test {
 protected:
  ServerTest();

  // The files of the fake machine, by path ("/" between the parts).
  void WriteFile(const std::string& path, const std::string& bytes) { files.Put(path, bytes); }
  std::string ReadFile(const std::string& path) const { return files.Get(path); }
  bool FileExists(const std::string& path) const { return files.Has(path); }
  // Lets every file settle (a second passes on the file clock) and has the run cache those of
  // the trailers named (DOS names) that exist, as an earlier request of the run would have: the
  // request after this reads them from memory.
  void CacheTrailers(std::initializer_list<std::string> names);

  FakePlatform fake;
  MemoryFileSystem files;
  RunContext run;
  RequestContext request;
};

}  // namespace talvorin

#endif  // TALVORIN_TESTS_SUPPORT_SERVER_TEST_H_
