#pragma once

// Test helpers shared by both API versions' override tests.

#include <string>
#include <vector>

#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace vorn::portune::biz::edgeapp::overridemanager::test_messages {

template <class M>
M Proto(const std::string& text) {
  M m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

// A template's containers with these names, for an engine's version.
template <class Engine>
typename Engine::Containers ContainersNamed(const std::vector<std::string>& names) {
  typename Engine::Containers out;
  for (const auto& n : names) out.Add()->set_name(n);
  return out;
}

}  // namespace vorn::portune::biz::edgeapp::overridemanager::test_messages
