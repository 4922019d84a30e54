#include "render_fixture.h"

#include "platform/gfx_quads.h"

namespace {
TextureNode* const kPage = reinterpret_cast<TextureNode*>(0x1000);

void Quad() {
    auto* v = static_cast<Vertex16*>(GR_D3D_AllocVerts(gfx::kTriangleList, kPage, 16, 6));
    for (int i = 0; i < 6; i++) v[i] = {float(i), 0, 0, 0xFFFFFFFF};
}
} // namespace

TEST_F(RecorderTest, ReservationsBatchUntilSomethingChanges) {
    ASSERT_TRUE(Init());
    auto& draws = gfx::Recorder().draws;

    Quad();
    Quad();
    GR_D3D_Flush();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].primitiveCount, 4u);
    EXPECT_EQ(draws[0].fvf, 0x42u);
    EXPECT_EQ(draws[0].stride, 16u);

    // Changed and changed back before the next reservation: the batch goes on.
    draws.clear();
    Quad();
    RenderStateCache::SetRenderState(12, 0);
    RenderStateCache::SetRenderState(12, 1);
    Quad();
    GR_D3D_Flush();
    EXPECT_EQ(draws.size(), 1u);

    // A real change ends the batch, and reaches the device only then.
    draws.clear();
    Quad();
    RenderStateCache::SetRenderState(12, 0);
    Quad();
    GR_D3D_Flush();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(gfx::Recorder().renderStates[gfx::RS_ALPHABLENDENABLE], 0u);
    // The second batch continues in the same buffer after the first.
    EXPECT_EQ(draws[1].buffer, draws[0].buffer);
    EXPECT_EQ(draws[1].streamOffset, draws[0].streamOffset + 6u * 16u);

    // Strips never continue, and another texture or layout starts a new batch.
    draws.clear();
    for (int i = 0; i < 2; i++) GR_D3D_AllocVerts(gfx::kTriangleStrip, kPage, 16, 4);
    GR_D3D_AllocVerts(gfx::kTriangleList, nullptr, 16, 3);
    GR_D3D_AllocVerts(gfx::kTriangleList, nullptr, 24, 3);
    GR_D3D_Flush();
    EXPECT_EQ(draws.size(), 4u);
    EXPECT_EQ(draws[3].fvf, 0x142u);

    // Quad lists batch like triangle lists and count quads of 4 vertices.
    draws.clear();
    for (int i = 0; i < 3; i++) GR_D3D_AllocVerts(gfx::kQuadList, kPage, 16, 4);
    GR_D3D_Flush();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].type, gfx::kQuadList);
    EXPECT_EQ(draws[0].primitiveCount, 3u);
    EXPECT_EQ(draws[0].vertices.size(), 3u * 4u * 16u);
}

TEST_F(RecorderTest, FlushSendsOnlyChangedStatesAndFlushAllKeepsStencilStates) {
    ASSERT_TRUE(Init());
    EXPECT_EQ(RenderStateCache::GetRenderState(40), 0u);
    EXPECT_EQ(RenderStateCache::GetSamplerState(8, 0), 0u);
    RenderStateCache::SetRenderState(14, 5); // no Direct3D state behind it
    EXPECT_TRUE(RenderStateCache::Dirty());
    GR_D3D_Flush();
    EXPECT_TRUE(gfx::Recorder().calls.empty());

    RenderStateCache::SetRenderState(25, 1);    // stencil on
    RenderStateCache::SetRenderState(32, 0xFF); // stencil write mask
    RenderStateCache::Flush();
    GR_D3D_InvalidateRenderStateCopy();
    gfx::Recorder().Clear();
    RenderStateCache::FlushAll();
    auto sent = [](uint32_t state) {
        std::string prefix = "SetRenderState " + std::to_string(state) + " ";
        for (const std::string& c : gfx::Recorder().calls)
            if (c.rfind(prefix, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(sent(gfx::RS_ALPHABLENDENABLE));
    EXPECT_TRUE(sent(gfx::RS_STENCILWRITEMASK));
    EXPECT_FALSE(sent(gfx::RS_STENCILENABLE));
    EXPECT_FALSE(sent(gfx::RS_STENCILFUNC));
}

TEST_F(RecorderTest, PoolStopsGrowingOverIdenticalFrames) {
    ASSERT_TRUE(Init());
    int afterTen = 0;
    for (int frame = 0; frame < 20; frame++) {
        GR_D3D_Start_Frame();
        for (int i = 0; i < 3; i++) Quad();
        GR_D3D_Finish_Frame(true);
        if (frame == 9) afterTen = g_BatchStats.buffers;
    }
    EXPECT_EQ(g_BatchStats.buffers, afterTen);
    EXPECT_LE(g_BatchStats.buffers, 6);
    EXPECT_EQ(g_BatchStats.bytes, int64_t(g_BatchStats.buffers) * 16384 * 16);
}
