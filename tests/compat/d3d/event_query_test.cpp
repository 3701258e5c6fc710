// Event queries of Direct3D 11 and Direct3D 9: done after the polls a test sets, counted.
#include <compat_d3d.h>
#include <gtest/gtest.h>

namespace {

// A 1x1 back buffer on the desktop window keeps the setup minimal: the test needs no window of its
// own, because nothing is drawn or presented.
D3DPRESENT_PARAMETERS Windowed() {
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = p.BackBufferHeight = 1;
    p.SwapEffect = D3DSWAPEFFECT_COPY;
    p.hDeviceWindow = GetDesktopWindow();
    p.Windowed = TRUE;
    return p;
}

// Polls until the query is done; the number of S_FALSE answers, or -1 when a poll failed.
template <class Poll>
int PendingPolls(Poll poll) {
    // The bound of 100 ends the loop for a query that never completes. An S_OK on the first poll
    // returns 0 and one after three S_FALSE answers returns 3. Since -1 equals no poll count a
    // test sets, a failed or endless query also fails the comparison.
    for (int pending = 0; pending < 100; ++pending) {
        HRESULT hr = poll();
        if (hr == S_OK) return pending;
        if (hr != S_FALSE) return -1;
    }
    return -1;
}

}  // namespace

TEST(EventQuery, Direct3D11AnswersPendingForTheSetPollsAfterEachEnd) {
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                nullptr, &context),
              S_OK);
    const D3D11_QUERY_DESC event = {D3D11_QUERY_EVENT, 0};
    const D3D11_QUERY_DESC other = {static_cast<D3D11_QUERY>(1), 0};
    ID3D11Query* query = nullptr;
    EXPECT_EQ(device->CreateQuery(&other, &query), E_INVALIDARG);
    // With a null out pointer the call only validates the description: S_FALSE means it would have
    // succeeded. No query is made, so the created count below stays at 1.
    EXPECT_EQ(device->CreateQuery(&event, nullptr), S_FALSE);
    ASSERT_EQ(device->CreateQuery(&event, &query), S_OK);
    EXPECT_EQ(query->GetDataSize(), sizeof(BOOL));
    EXPECT_EQ(context->GetData(query, nullptr, 0, 0), DXGI_ERROR_INVALID_CALL) << "never ended";

    // One query serves both rounds, as each End starts a new wait. With 3 set, GetData answers
    // S_FALSE three times and then S_OK, which is four polls; with 0 the first poll is already
    // S_OK.
    for (UINT polls : {0u, 3u}) {
        SCOPED_TRACE(polls);
        compat_d3d_set_event_query_polls(polls);
        context->End(query);
        context->Flush();
        BOOL done = FALSE;
        EXPECT_EQ(PendingPolls([&] { return context->GetData(query, &done, sizeof(done), 0); }), int(polls));
        EXPECT_TRUE(done);
    }
    BOOL done = FALSE;
    // The query is done by now, so the size alone causes the refusal: 1 is neither 0, as in the
    // status-only poll above, nor sizeof(BOOL).
    EXPECT_EQ(context->GetData(query, &done, 1, 0), DXGI_ERROR_INVALID_CALL) << "answer of the wrong size";
    // The counts are totals for the test, so an extra End, Flush or GetData above changes the
    // numbers expected here. Refused polls count too, while refused creations do not.
    const compat_d3d_query_counts counts = compat_d3d11_event_query_counts();
    EXPECT_EQ(counts.created, 1u);
    EXPECT_EQ(counts.ends, 2u);
    EXPECT_EQ(counts.flushes, 2u);
    EXPECT_EQ(counts.polls, 1u + 1u + 4u + 1u);  // never ended, 0 pending, 3 pending, wrong size

    compat_d3d_fail(COMPAT_D3D11_CREATE_QUERY, E_OUTOFMEMORY);
    ID3D11Query* failed = nullptr;
    EXPECT_EQ(device->CreateQuery(&event, &failed), E_OUTOFMEMORY);
    EXPECT_EQ(failed, nullptr);

    query->Release();
    context->Release();
    // Release returns the references that remain, so 0 shows that neither the query nor the
    // context, both released first, still holds the device.
    EXPECT_EQ(device->Release(), 0u);
}

TEST(EventQuery, Direct3D9AnswersPendingForTheSetPollsAfterEachIssue) {
    IDirect3D9Ex* d3d = nullptr;
    IDirect3DDevice9Ex* device = nullptr;
    ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d), S_OK);
    D3DPRESENT_PARAMETERS p = Windowed();
    ASSERT_EQ(d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, GetDesktopWindow(),
                                  D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, nullptr, &device),
              S_OK);
    IDirect3DQuery9* query = nullptr;
    EXPECT_EQ(device->CreateQuery(static_cast<D3DQUERYTYPE>(9), &query), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, nullptr), D3D_OK) << "the type is supported";
    ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, &query), D3D_OK);
    EXPECT_EQ(query->GetType(), D3DQUERYTYPE_EVENT);
    EXPECT_EQ(query->GetData(nullptr, 0, D3DGETDATA_FLUSH), D3DERR_INVALIDCALL) << "never issued";
    EXPECT_EQ(query->Issue(2), D3DERR_INVALIDCALL) << "an event query has no begin";

    compat_d3d_set_event_query_polls(2);
    ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
    EXPECT_EQ(PendingPolls([&] { return query->GetData(nullptr, 0, D3DGETDATA_FLUSH); }), 2);
    const compat_d3d_query_counts counts = compat_d3d9_event_query_counts();
    EXPECT_EQ(counts.created, 1u);
    EXPECT_EQ(counts.ends, 1u);
    // Two pending answers and the final S_OK make three polls, and the refused one before Issue
    // makes four. Each passed D3DGETDATA_FLUSH, so flushes match polls. The refused Issue(2) is
    // not among the ends.
    EXPECT_EQ(counts.flushes, 4u);
    EXPECT_EQ(counts.polls, 4u);
    EXPECT_EQ(compat_d3d11_event_query_counts().polls, 0u) << "each API counts its own";

    IDirect3DDevice9* owner = nullptr;
    ASSERT_EQ(query->GetDevice(&owner), D3D_OK);
    EXPECT_EQ(owner, static_cast<IDirect3DDevice9*>(device));
    // GetDevice handed out a reference of its own; keeping it would make the final device Release
    // return more than 0.
    owner->Release();

    compat_d3d_fail(COMPAT_D3D9_CREATE_QUERY, D3DERR_NOTAVAILABLE);
    IDirect3DQuery9* failed = nullptr;
    EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, &failed), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(failed, nullptr);

    query->Release();
    EXPECT_EQ(device->Release(), 0u);
    d3d->Release();
}
