// The message boxes a test sees: a scripted responder that fails the running
// test on a box it was not told to expect, and the boxes it has shown as
// comparable (title, text) pairs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/responder.h"

namespace test_support {

struct Box {
  std::string title, text;
  bool operator==(const Box& o) const { return title == o.title && text == o.text; }
};
inline std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "(" << b.title << " / " << b.text << ")";
}

// A scripted responder whose unexpected boxes are test failures that name
// the box.
inline std::shared_ptr<pb::ScriptedResponder> strict_responder() {
  auto r = std::make_shared<pb::ScriptedResponder>();
  r->set_failure_handler([](const pb::BoxRequest& box, const std::string& message) {
    ADD_FAILURE() << "unexpected box: " << message << " (" << box.title << " / " << box.text
                  << ")";
  });
  return r;
}

// The boxes `r` has shown so far, in order.
inline std::vector<Box> boxes_seen(const pb::ScriptedResponder& r) {
  std::vector<Box> out;
  for (const auto& b : r.seen()) out.push_back({b.title, b.text});
  return out;
}

}  // namespace test_support
