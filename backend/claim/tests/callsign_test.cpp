/*
 * Pins down which part of a slashed call main_callsign picks: "Q1ABC/4" gives Q1ABC, the equally
 * long parts of "A1/B2" give the last one, and a lone slash comes back unchanged.
 */
#include <gtest/gtest.h>

#include "claim/callsign.h"

namespace vantrel::claim {
namespace {

TEST(MainCallsign, PicksTheStationsOwnPart) {
    const std::pair<const char*, const char*> cases[] = {
        {" q6/q1abc ", "Q1ABC"},
        {"Q2EF/Q1AB", "Q1AB"},
        {"Q1ABC", "Q1ABC"},
        {"qx/q1abc", "Q1ABC"},
        {"Q1ABC/P", "Q1ABC"},
        {"Q1ABC/QRP", "Q1ABC"},
        {"Q/Q1AB", "Q1AB"},
        {"Q1ABC/4", "Q1ABC"},
        {"A1/B2", "B2"},
        {"/P", "P"},
        {"", ""},
        {"/", "/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(main_callsign(in), out) << in;
}

}  // namespace
}  // namespace vantrel::claim
