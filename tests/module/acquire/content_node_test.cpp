// The result records handed to the callback.
#include <gtest/gtest.h>

#include "contentNode.hpp"

namespace {

TEST(ResultRecords, DefaultsAreEmptyAndZero)
{
    Korvex::_PACKAGEDATA data;
    for (const std::string* text : {&data.component, &data.fixId, &data.description, &data.status,
                                    &data.extraText1, &data.extraText2}) {
        EXPECT_TRUE(text->empty());
    }
    EXPECT_EQ(data.sizeKiB, 0);
    EXPECT_EQ(data.extraNumber1, 0);
    EXPECT_EQ(data.extraNumber2, 0);
    EXPECT_EQ(data.extraCode, 0);

    Korvex::ContentNode node;
    EXPECT_EQ(node.fixIdCount, 0);
    EXPECT_TRUE(node.packages.empty());
    EXPECT_TRUE(node.extraPackage.fixId.empty());
    EXPECT_EQ(node.extraPackage.sizeKiB, 0);
}

TEST(ResultRecords, CopiesCarryEveryField)
{
    Korvex::_PACKAGEDATA data;
    data.component = "c";
    data.fixId = "f";
    data.description = "d (InstallXML)";
    data.status = "Not Started";
    data.extraText1 = "x1";
    data.extraText2 = "x2";
    data.sizeKiB = 1LL << 40;
    data.extraNumber1 = -1;
    data.extraNumber2 = 2;
    data.extraCode = 3;
    Korvex::ContentNode node;
    node.machineType = "7X06";
    node.operatingSystem = "NONE";
    node.fixIdCount = 1;
    node.packages.push_back(data);
    node.extraPackage = data;

    Korvex::ContentNode copy(node);
    ASSERT_EQ(copy.packages.size(), 1u);
    for (const Korvex::_PACKAGEDATA* c : {&copy.packages[0], &copy.extraPackage}) {
        EXPECT_EQ(c->component, "c");
        EXPECT_EQ(c->fixId, "f");
        EXPECT_EQ(c->description, "d (InstallXML)");
        EXPECT_EQ(c->status, "Not Started");
        EXPECT_EQ(c->extraText1, "x1");
        EXPECT_EQ(c->extraText2, "x2");
        EXPECT_EQ(c->sizeKiB, 1LL << 40);
        EXPECT_EQ(c->extraNumber1, -1);
        EXPECT_EQ(c->extraNumber2, 2);
        EXPECT_EQ(c->extraCode, 3);
    }
    EXPECT_EQ(copy.machineType, "7X06");
    EXPECT_EQ(copy.operatingSystem, "NONE");
    EXPECT_EQ(copy.fixIdCount, 1);
}

}  // namespace
