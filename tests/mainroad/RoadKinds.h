// The two kinds of directory change that every road test runs with: the
// parameter is SMainRoadOptions::flatFileIndex.
#pragma once

#include <gtest/gtest.h>

#include <string>

class RoadKinds : public ::testing::TestWithParam<bool> {};

inline std::string RoadKindName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "FlatFileIndex" : "Tracker";
}

#define INSTANTIATE_ROAD_KINDS(fixture) INSTANTIATE_TEST_SUITE_P(Kinds, fixture, ::testing::Bool(), RoadKindName)
