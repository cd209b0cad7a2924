/*
 * Outgoing messages are joined by BuildMessage and closed by TransactionData; incoming ones are
 * cut at the first zero byte and then consumed field by field with TakeFirstField.
 */
#include "server/message.h"

#include <algorithm>

namespace fewn::server::wire {

std::string BuildMessage(std::string_view kind, std::string_view key, const std::vector<std::string>& args) {
  std::string message(kind);
  message += kSeparator;
  message += key;
  for (const auto& arg : args) {
    message += kSeparator;
    message += arg;
  }
  return message;
}

std::string TransactionData(std::string_view message) {
  std::string data(message);
  data += kTerminator;
  data += kTerminator;
  return data;
}

std::string_view UpToTerminator(std::string_view data) {
  const auto end = data.find(kTerminator);
  return end == std::string_view::npos ? data : data.substr(0, end);
}

std::string TakeFirstField(std::string& text) {
  const auto end = text.find(kSeparator);
  std::string field;
  if (end == std::string::npos) {
    field.swap(text);
  } else {
    // A trailing separator leaves the text empty, just as taking the last field does.
    field = text.substr(0, end);
    text.erase(0, end + 1);
  }
  return field;
}

int CountEntries(std::string_view list) {
  // A list holding one empty entry looks the same as an empty list and counts 0, while a lone
  // separator counts 2.
  if (list.empty()) return 0;
  return 1 + static_cast<int>(std::count(list.begin(), list.end(), kSeparator));
}

}  // namespace fewn::server::wire
