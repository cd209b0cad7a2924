// What the Smalltalk side answers to each request key, built from the image.
//
// A request is the key and its arguments (the fields after "REQUEST"). The
// answer is the fields that follow "REPLY":
//   query         "TRUE" or "FALSE"
//   text request  the answer key, then the text (one field; it may be empty)
//   list request  the answer key, then one field per entry (nothing after the
//                 key for an empty list)
//   failure       "FALSE" alone: unknown class, package, method or variable,
//                 a wrong number of arguments, or an unknown request key
// docs/protocol.md lists every key with its arguments and its answer.
//
// Thread-safety: plain functions over an immutable image.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "contracts/requests.h"
#include "smalltalk/image.h"

namespace fewn::smalltalk {

// A request key with its argument count, answer kind and answer key.
using RequestSpec = contracts::Request;

// The table entry of request `key`, or null for a key the Smalltalk side does not know.
const RequestSpec* FindRequest(std::string_view key);
const std::vector<RequestSpec>& AllRequests();

std::vector<std::string> AnswerRequest(const Image& image, std::string_view key,
                                       const std::vector<std::string>& arguments);

}  // namespace fewn::smalltalk
