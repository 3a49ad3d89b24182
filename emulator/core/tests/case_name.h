// Names parameterised test cases after the `name` member of their parameter.
#ifndef QUORVEL_EMULATOR_CORE_TESTS_CASE_NAME_H
#define QUORVEL_EMULATOR_CORE_TESTS_CASE_NAME_H

#include <gtest/gtest.h>

#include <string>

struct CaseName {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& param_info) const {
    return param_info.param.name;
  }
};

#endif
