// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The words of a request's subject: the first word chooses the service, the search key (the
// digits of the last word that has any) chooses a database record.

#ifndef TALVORIN_INTAKE_SPLIT_SUBJECT_H_
#define TALVORIN_INTAKE_SPLIT_SUBJECT_H_

#include <string>
#include <string_view>

#include "context/request_context.h"

namespace talvorin {

struct SubjectWords {
  std::string first_word;
  std::string search_key;
};

// Splits a subject into blank-separated words, at most seven. A word that begins with a byte
// up to 32 (a tab, say) is never completed and collects the rest of the subject but blanks.
SubjectWords CutSubjectWords(std::string_view subject);

// Sets the message's first word and search key from its subject.
void SplitSubject(RequestMessage& message);

}  // namespace talvorin

#endif  // TALVORIN_INTAKE_SPLIT_SUBJECT_H_
