// The result records handed to the callback.
#include <gtest/gtest.h>

#include "contentNode.hpp"

namespace {

TEST(ResultRecords, DefaultsAreEmptyAndZero)
{
    // Declared without braces, so the zeros checked below must come from the type itself; a number
    // it left unset would be indeterminate here.
    Korvex::_PACKAGEDATA data;
    // Pointers let one loop check the members in place, without copying the strings.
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
    // The nested record must start out empty too; one text and one number stand for it.
    EXPECT_TRUE(node.extraPackage.fixId.empty());
    EXPECT_EQ(node.extraPackage.sizeKiB, 0);
}

}  // namespace
