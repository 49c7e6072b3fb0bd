// Test names made of the cases' descriptions.
#pragma once

#include <cctype>
#include <string>

namespace testing_support {

// Every character but letters and digits becomes '_'.
inline std::string CaseName(std::string text) {
    for (char& ch : text)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return text;
}

// For INSTANTIATE_TEST_SUITE_P: a case's `name` member as the test's name.
struct NameOfCase {
    template <class Info>
    std::string operator()(const Info& info) const {
        return CaseName(info.param.name);
    }
};

}  // namespace testing_support
