/*
 * Joins and splits the text fields of a message and handles the zeros that end it. Split undoes
 * Join when no field contains the separator, except that an empty list comes back as one empty
 * field.
 */
#include "smalltalk/message.h"

namespace fewn::smalltalk::wire {

std::string Join(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(kSeparator);
    out += fields[i];
  }
  return out;
}

std::vector<std::string> Split(std::string_view message) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = message.find(kSeparator, start);
    // The rest after the last separator is a field too, so "A\x02" gives "A" and "".
    if (end == std::string_view::npos) {
      fields.emplace_back(message.substr(start));
      return fields;
    }
    fields.emplace_back(message.substr(start, end - start));
    start = end + 1;
  }
}

std::string_view UpToTerminator(std::string_view data) {
  std::size_t end = data.find('\0');
  return end == std::string_view::npos ? data : data.substr(0, end);
}

std::string TransactionData(std::string_view message) {
  std::string data(message);
  data.push_back('\0');
  data.push_back('\0');
  return data;
}

}  // namespace fewn::smalltalk::wire
