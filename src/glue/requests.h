// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The server's formats as the glue reads them, all through the server's own readers: the
// messages of a request file (where each begins and ends, its addressee), the server address
// of the setup file and the place in a request file that a killed run's progress record gives.

#ifndef TALVORIN_GLUE_REQUESTS_H_
#define TALVORIN_GLUE_REQUESTS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvorin::glue {

// Where one message of a request file lies (the server reads the message itself as a
// talvorin::RequestMessage): its bytes [begin, end), where its header line begins, its send
// command (the header's first word when it begins with "S", upper-cased: "SP" for a private
// message, "SB" for a bulletin), its addressee (the word after the send command, less any "@"
// route, upper-cased; empty when there is none) and its sender call as talvorin cuts it. Bytes
// before the first header and between messages belong to the message after them, or to the
// last one.
struct MessageSpan {
  size_t begin = 0;
  size_t end = 0;
  size_t header = 0;
  std::string addressee;
  std::string command;
  std::string sender;
};

// The request file in the form talvorin reads, and its messages. The fbb BBS ends a header line
// right after the sender's call ("SP ZORDAX < N0RA"), which talvorin does not take for a
// header: such a line gets one blank after the call. A message begins at a header line where
// one may begin and ends at its "/EX" line, as the server reads it (never at its subject).
// An end-of-file mark (1Ah) in a message would end NAME.IN for talvorin, and every message
// appended after it would go unread: see HandOverEndMarks, which the bytes have been through.
struct RequestFile {
  std::string bytes;
  std::vector<MessageSpan> messages;
  size_t end_marks = 0;  // the 1Ah bytes handed over otherwise
};
RequestFile ReadRequests(std::string_view bytes);

// `replies` (messages as talvorin writes them: a send line first, an end line last) with a
// bulletin identifier added to each send line that has none: " $" and 12 digits and capital
// letters, made from `seed` and the message's place, so that the same seed gives the same
// identifiers and another seed others. A BBS refuses a message whose identifier it has seen,
// so a reply delivered twice arrives once; an identifier of its own keeps each reply from being
// taken for another. Line ends are kept as they are.
std::string WithBids(std::string_view replies, std::string_view seed);

// Hands the 1Ah bytes of requests over in a form talvorin reads on past, keeping their length:
// those that end the bytes (only 1Ah after them, the end mark of a DOS file) become line feeds,
// every other one a blank. talvorin reads no more of a body than its lines' beginnings, and a
// blank ends a call, a home BBS or a word where the mark would have ended the file. Returns the
// number of bytes changed.
size_t HandOverEndMarks(std::string* bytes);

// The server address of a setup file's bytes, as a run takes it (the second value line, trimmed
// and upper-cased, after a byte-order mark); false when the file holds no second value.
bool ServerAddressOf(std::string_view setup, std::string* address);

// Where the requests that talvorin has not answered begin in a request file, from the progress
// record beside it: 0 when the record is about another file (device and inode), lies beyond its
// end, or its checksum of the bytes before its place does not prove the file (talvorin then
// answers it from the beginning); after the rest of the message when the record's place lies
// within one. False when the progress bytes hold no record the server's parser reads.
bool UnansweredFrom(std::string_view progress, uint64_t device, uint64_t inode,
                    std::string_view requests, int64_t* offset);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_REQUESTS_H_
