// clItemBuffer: the doubled circular history of the streaming FIR filter.
#include "dsp/dspop/itembuffer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

template <typename T> class ItemBuffer : public testing::Test {
};
using ItemTypes = testing::Types<float, double>;
TYPED_TEST_SUITE(ItemBuffer, ItemTypes);

TYPED_TEST(ItemBuffer, DefaultIsEmpty)
{
    clItemBuffer<TypeParam> Buffer;
    EXPECT_EQ(Buffer.uSize, 0u);
    EXPECT_EQ(Buffer.uPos, 0u);
    EXPECT_EQ(Buffer.pItems, nullptr);
}

TYPED_TEST(ItemBuffer, WindowHoldsTheLastItemsOldestFirst)
{
    constexpr uint64_t uLength = 5;
    clItemBuffer<TypeParam> Buffer;
    Buffer.SetSize(uLength);
    for (uint64_t uItem = 0; uItem < uLength; uItem++)
        EXPECT_EQ(Buffer.GetWindow()[uItem], TypeParam(0));
    // Past several wraps, including a partial one.
    for (int iPut = 1; iPut <= 17; iPut++) {
        Buffer.Put(static_cast<TypeParam>(iPut));
        const TypeParam *pWindow = Buffer.GetWindow();
        for (uint64_t uItem = 0; uItem < uLength; uItem++) {
            const int iExpected = iPut - static_cast<int>(uLength - 1 - uItem);
            EXPECT_EQ(pWindow[uItem], static_cast<TypeParam>(iExpected > 0 ? iExpected : 0))
                << "after " << iPut << " at " << uItem;
        }
        EXPECT_LT(Buffer.uPos, uLength);
        for (uint64_t uItem = 0; uItem < uLength; uItem++)
            EXPECT_EQ(Buffer.pItems[uItem], Buffer.pItems[uItem + uLength]);
    }
}

TYPED_TEST(ItemBuffer, ClearAndResizeStartAgainFromSilence)
{
    clItemBuffer<TypeParam> Buffer;
    Buffer.SetSize(3);
    for (int iPut = 1; iPut <= 4; iPut++)
        Buffer.Put(static_cast<TypeParam>(iPut));
    Buffer.Clear();
    EXPECT_EQ(Buffer.uPos, 0u);
    for (uint64_t uItem = 0; uItem < 6; uItem++)
        EXPECT_EQ(Buffer.pItems[uItem], TypeParam(0));

    Buffer.Put(TypeParam(9));
    Buffer.SetSize(4);
    EXPECT_EQ(Buffer.uSize, 4u);
    EXPECT_EQ(Buffer.uPos, 0u);
    for (uint64_t uItem = 0; uItem < 8; uItem++)
        EXPECT_EQ(Buffer.pItems[uItem], TypeParam(0));

    // A window of one item is always the last item put.
    Buffer.SetSize(1);
    for (int iPut = 1; iPut <= 3; iPut++) {
        Buffer.Put(static_cast<TypeParam>(iPut));
        EXPECT_EQ(Buffer.GetWindow()[0], static_cast<TypeParam>(iPut));
    }
}

// Clearing a buffer that never had a size, and sizing a used buffer down to nothing, leave an
// empty window and write no item.
TYPED_TEST(ItemBuffer, EmptyBufferStaysEmpty)
{
    clItemBuffer<TypeParam> Buffer;
    Buffer.Clear();
    EXPECT_EQ(Buffer.uSize, 0u);
    EXPECT_EQ(Buffer.uPos, 0u);
    EXPECT_EQ(Buffer.pItems, nullptr);

    Buffer.SetSize(2);
    Buffer.Put(TypeParam(1));
    Buffer.SetSize(0);
    Buffer.Clear();
    EXPECT_EQ(Buffer.uSize, 0u);
    EXPECT_EQ(Buffer.uPos, 0u);
}

} // namespace
