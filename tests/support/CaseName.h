#pragma once
// Names for the cases of a parametrized suite (the last argument of INSTANTIATE_TEST_SUITE_P):
// each case is named by its own label (a format, a register, a mode), so that a test's name says
// which case it runs and is the same in every build. Without one, gtest numbers the cases and
// CMake's test discovery names them by the parameter's printed bytes, which differ between
// builds (padding, pointers).
//
//   INSTANTIATE_TEST_SUITE_P(Table, FrmBufStride, ::testing::Values(...),
//                            TestSupport::NamedBy([](const StrideCase& c) { return c.label; }));
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace TestSupport {

// The label as gtest takes a case name: letters, digits and '_' only; each run of other
// characters (and of '_') becomes one '_', none at either end. "1080p59.94 4:2:2" gives
// "1080p59_94_4_2_2".
inline std::string CaseName(std::string_view label)
{
    std::string name;
    bool gap = false;
    for (const char ch : label) {
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            if (gap && !name.empty()) {
                name += '_';
            }
            name += ch;
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}

// A register value or offset in a name: upper-case hex digits, at least `digits` of them.
inline std::string Hex(uint64_t value, int digits = 1)
{
    char text[24];
    std::snprintf(text, sizeof(text), "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// The name generator of a suite whose case's label is label(param) (any string-like value).
template <typename Label>
auto NamedBy(Label label)
{
    return [label = std::move(label)](const auto& info) { return CaseName(std::string(label(info.param))); };
}

} // namespace TestSupport
