// A page's command through the program's dispatcher, for tests whose answers may come later
// (the keychain answers from another process): the call's answer is kept when it comes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "dispatch_command.hpp"

namespace keldrin::test_support {

struct Call {
  int answers = 0;
  shell::Answer answer;
};

inline std::shared_ptr<Call> page_call(credentials::CredentialStore& store,
                                       const std::string& command, shell::Json args) {
  auto out = std::make_shared<Call>();
  shell::PageCall call{"main", "keldrin://localhost/", command, std::move(args),
                       shell::Responder([out](shell::Answer a) {
                         ++out->answers;
                         out->answer = std::move(a);
                       })};
  EXPECT_TRUE(dispatch_command(call, store));
  return out;
}

}  // namespace keldrin::test_support
