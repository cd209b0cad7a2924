// A dispatch object that forwards every call to another one and writes it to
// a shared journal, so that a test can check the exact order of calls across
// several objects (host elements, the server).
//
// Objects returned by a forwarded call are wrapped too (with the same journal
// and label), so a whole walk through the host's object model is recorded.
// Wrapped objects passed back as arguments are unwrapped first, because the
// host only accepts its own objects.
//
// A journal line is "<label> <dispid>" followed by " " and the text
// arguments joined by "|" when there are any ("host 119 Smalltalk|Code name").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/base/text.h"

namespace fewn::addin::testing {

using Journal = std::shared_ptr<std::vector<std::string>>;

class RecordingProxy : public automation::Dispatch {
 public:
  RecordingProxy(automation::DispatchRef inner, Journal journal, std::string label)
      : inner_(std::move(inner)), journal_(std::move(journal)), label_(std::move(label)) {}

  static automation::DispatchRef Wrap(automation::DispatchRef inner, Journal journal, std::string label) {
    if (!inner) return inner;
    return std::make_shared<RecordingProxy>(std::move(inner), std::move(journal), std::move(label));
  }

  automation::DispId GetIdOfName(std::u16string_view name) override { return inner_->GetIdOfName(name); }

  automation::Variant Invoke(automation::DispId id, automation::InvokeKind kind,
                             automation::Args args) override {
    std::vector<automation::Variant> forwarded;
    std::string line = label_ + " " + std::to_string(id);
    std::string texts;
    for (const auto& a : args) {
      if (a.type() == automation::Variant::Type::Dispatch) {
        auto* proxy = dynamic_cast<RecordingProxy*>(a.ToDispatch().get());
        forwarded.emplace_back(proxy ? proxy->inner_ : a.ToDispatch());
        texts += std::string(texts.empty() ? "" : "|") + "<object>";
      } else {
        forwarded.push_back(a);
        texts += std::string(texts.empty() ? "" : "|") + U16ToUtf8(a.ToText());
      }
    }
    if (kind == automation::InvokeKind::PropertyPut) line += " :=";
    if (!texts.empty()) line += " " + texts;
    journal_->push_back(line);
    automation::Variant result = inner_->Invoke(id, kind, forwarded);
    if (result.type() == automation::Variant::Type::Dispatch)
      return automation::Variant(Wrap(result.ToDispatch(), journal_, label_));
    return result;
  }

 private:
  automation::DispatchRef inner_;
  Journal journal_;
  std::string label_;
};

}  // namespace fewn::addin::testing
