#pragma once
// Names each case of a parameterised test by its `name` field, so that ctest lists it as
// Suite.Test/ThatName, the same in every build, and `ctest -R` can pick it out.

#include <gtest/gtest.h>

#include <string>

namespace scanpipe::testing {

struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace scanpipe::testing
