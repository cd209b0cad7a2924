// A message-box backend for tests: records every box and answers from a
// queue (each box's default once the queue is used up).
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/ui.h"

namespace fewn::addin::testing {

class RecordingBackend : public ui::Backend {
 public:
  struct Shared {
    std::vector<ui::MessageBox> boxes;
    std::deque<ui::Answer> answers;
  };

  explicit RecordingBackend(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  ui::Answer Show(const ui::MessageBox& box) override {
    shared_->boxes.push_back(box);
    if (shared_->answers.empty()) return box.default_answer;
    const ui::Answer a = shared_->answers.front();
    shared_->answers.pop_front();
    return a;
  }
  std::optional<size_t> Choose(const ui::ListDialog&) override { return std::nullopt; }

 private:
  std::shared_ptr<Shared> shared_;
};

// Installs a recording backend for the life of the object and puts the
// default-answer backend back afterwards.
class ScopedRecordingBackend {
 public:
  ScopedRecordingBackend() : shared_(std::make_shared<RecordingBackend::Shared>()) {
    ui::SetBackend(std::make_unique<RecordingBackend>(shared_));
  }
  ~ScopedRecordingBackend() { ui::SetBackend(ui::MakeDefaultAnswerBackend()); }
  ScopedRecordingBackend(const ScopedRecordingBackend&) = delete;
  ScopedRecordingBackend& operator=(const ScopedRecordingBackend&) = delete;

  void Answer(std::initializer_list<ui::Answer> answers) {
    shared_->answers.insert(shared_->answers.end(), answers);
  }
  const std::vector<ui::MessageBox>& boxes() const { return shared_->boxes; }

 private:
  std::shared_ptr<RecordingBackend::Shared> shared_;
};

}  // namespace fewn::addin::testing
