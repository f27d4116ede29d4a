// A stand-in for the message boxes that records what the user would have
// seen and gives the answers a test prepared.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <chrono>
#include <deque>
#include <functional>
#include <vector>

#include "ui/message_boxes.h"

namespace ui::testing {

class FakeMessageBoxes : public MessageBoxes {
 public:
  enum class Kind { Notice, Question, Error, Wait };
  struct Box {
    Kind kind;
    QString text;
    QString caption;  // the question's only
  };

  void Notice(const QString& text) override { Show({Kind::Notice, text, {}}); }

  Answer Question(const QString& text, const QString& caption) override {
    Show({Kind::Question, text, caption});
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text.toStdString();
      return Answer::Cancel;
    }
    const Answer answer = answers.front();
    answers.pop_front();
    return answer;
  }

  void Error(const QString& message) override { Show({Kind::Error, message, {}}); }

  // Waits as the real box does, the event loop running, until `done`, or
  // until the test sets stop_waiting.
  bool WaitFor(const QString& text, const std::function<bool()>& done) override {
    Show({Kind::Wait, text, {}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (stop_waiting) return false;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "waited for ever: " << text.toStdString();
        return false;
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(5);
    }
    return true;
  }

  // The texts of the boxes shown so far, of every kind, in order.
  std::vector<QString> Texts() const {
    std::vector<QString> texts;
    for (const Box& box : shown) texts.push_back(box.text);
    return texts;
  }

  std::vector<Box> shown;
  std::deque<Answer> answers;
  // Set to stop the wait a WaitFor box stands for, as its button does.
  bool stop_waiting = false;
  // Called as each box appears, to look at the window at that moment.
  std::function<void(const Box&)> on_show;

 private:
  void Show(const Box& box) {
    shown.push_back(box);
    if (on_show) on_show(box);
  }
};

}  // namespace ui::testing
