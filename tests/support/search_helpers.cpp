/*
 * Runs one search through an `EntryPoints` table and copies the returned global block into a
 * string. A broken promise about the block becomes a test failure here, so callers need only look
 * at the result.
 */
#include "search_helpers.h"

#include <gtest/gtest.h>

namespace rshtest {

SearchResult SearchToHandle(HCLIENT h, const std::string& marker) {
    return SearchToHandle(EntryPoints(TextForm::kAnsi), h, marker);
}

SearchResult SearchToHandle(const EntryPoints& api, HCLIENT h, const std::string& marker) {
    SearchResult r;
    HGLOBAL block = nullptr;
    r.ok = api.Search(h, marker.c_str(), &block, &r.length, 0);
    if (!r.ok) {
        r.error = RshGetLastError();
        EXPECT_EQ(block, nullptr) << "a failed search hands out no block";
        EXPECT_EQ(r.length, 0u);
        return r;
    }
    if (block == nullptr) {
        ADD_FAILURE() << "a successful search returned no block";
        return r;
    }
    EXPECT_EQ(GlobalSize(block), static_cast<SIZE_T>(r.length) + 1) << "the block holds count + 1 bytes";
    const char* data = static_cast<const char*>(GlobalLock(block));
    if (data != nullptr) {
        // Copied by length, so 0x00 bytes inside the data survive.
        r.bytes.assign(data, r.length);
        EXPECT_EQ(data[r.length], '\0') << "the block ends in 0x00";
        GlobalUnlock(block);
    } else {
        ADD_FAILURE() << "GlobalLock failed on the returned block";
    }
    // Freed even when the lock failed; GlobalFree answers null on success.
    EXPECT_EQ(GlobalFree(block), nullptr);
    return r;
}

}  // namespace rshtest
