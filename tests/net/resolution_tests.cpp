// ResolveHostName / ResolveHostAddress on Wine's resolver, on scripted
// getaddrinfo results, on the gethostbyname fallback; BuildSocketAddress.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "frame/last_error.h"
#include "net/address_resolution.h"
#include "net_test_support.h"
#include "vmrshv11.h"

namespace {

using rshtest::RecordingHooks;
using rshtest::SocketStandIns;

// The top-level domain "invalid" is reserved, so no real host can carry this name.
constexpr const char* kUnresolvable = "no-such-host.invalid";

using Address16 = std::array<unsigned char, 16>;
// An IPv4 address takes the first four of the 16 bytes and the rest are zero, so a comparison over
// all 16 also checks the tail.
const Address16 kLoopback4 = {127, 0, 0, 1};
const Address16 kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
// 2001:db8::42, from the range set aside for documentation.
const Address16 kDoc6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};

// Base of the fixtures below. The suite set-up runs before the first fixture object is built, so
// the library is initialized before a derived fixture replaces entries of the socket table.
class Resolution : public testing::Test {
protected:
    static void SetUpTestSuite() { rshtest::InitializeLibraryOnce(); }
};

// One lookup through ResolveHostAddress. The expected family is checked twice, as the return value
// and as ipFamily in the filled structure.
struct AddressCase {
    std::string name;
    int family;
    int expected;  // family found, or -1
    Address16 bytes;
};

// Shared by the getaddrinfo and the gethostbyname tests, so both paths are held to the same
// contract: failure gives -1, an invalid-host-name error and a cleared address; success gives the
// family, 16 address bytes and an untouched last error.
void CheckAddressTable(const char* variant, const std::vector<AddressCase>& cases) {
    for (const AddressCase& c : cases) {
        INTERNET_ADDRESS address;
        // The 0xCC filling tells zeros written by the call from memory that merely happened to be
        // zero.
        std::memset(&address, 0xCC, sizeof(address));
        // Clears the error of the row before, which could otherwise satisfy the check for a
        // failing row or break the one for a successful row.
        RshSetLastError(0);
        const int result = rsh::ResolveHostAddress(c.name.c_str(), c.family, &address);
        EXPECT_EQ(result, c.expected) << variant << ": " << c.name << " family " << c.family;
        if (c.expected < 0) {
            EXPECT_EQ(RshGetLastError(), rsh::ErrorId(vmErrorInvalidHostName)) << variant << ": " << c.name;
            EXPECT_EQ(address.ipFamily, 0) << "zeroed before resolving";
            EXPECT_EQ(address.ipNumber[0], 0);
        } else {
            EXPECT_EQ(address.ipFamily, c.expected) << variant << ": " << c.name;
            // Compares all 16 bytes for IPv4 as well: bytes 4 to 15 held 0xCC before the call and
            // must now be zero.
            EXPECT_EQ(std::memcmp(address.ipNumber, c.bytes.data(), 16), 0) << variant << ": " << c.name;
            EXPECT_EQ(RshGetLastError(), 0u) << "success leaves the last error";
        }
    }
}

// What getaddrinfo of Wine says to "::1" for IPv4 decides whether the IPv6
// lookup follows.
int IPv4LookupCode(const char* name) {
    // Calls the system's getaddrinfo directly, not through g_socketApi, so the answer does not
    // depend on the code under test.
    ADDRINFOA hints{};
    hints.ai_family = AF_INET;
    ADDRINFOA* list = nullptr;
    const int code = getaddrinfo(name, nullptr, &hints, &list);
    if (list != nullptr) {
        freeaddrinfo(list);
    }
    return code;
}

TEST_F(Resolution, WineResolverTable) {
    const int v4CodeOfV6Text = IPv4LookupCode("::1");
    RecordProperty("getaddrinfo_ipv4_of_ipv6_text", v4CodeOfV6Text);
    CheckAddressTable("getaddrinfo", {
        {"localhost", 0, AF_INET, kLoopback4},
        {"localhost", AF_INET, AF_INET, kLoopback4},
        // Wine finds no IPv6 address for localhost: IPv4 follows.
        {"localhost", AF_INET6, AF_INET, kLoopback4},
        {"127.0.0.1", 0, AF_INET, kLoopback4},
        {"127.0.0.1", AF_INET6, AF_INET, kLoopback4},
        {"::1", AF_INET6, AF_INET6, kLoopback6},
        {"::1", AF_INET, -1, {}},
        // Asked as IPv4 first, Wine's resolver would answer with a code that
        // is no "no such host" (-9) and stop the lookup there.
        {"::1", 0, AF_INET6, kLoopback6},
        {kUnresolvable, 0, -1, {}},
        {kUnresolvable, AF_INET, -1, {}},
        {kUnresolvable, AF_INET6, -1, {}},
    });
}

// The name is checked before the address pointer: with both null the error is the one for the host
// name, and the invalid parameter is reported only once the name is usable.
TEST_F(Resolution, ArgumentsOfResolveHostAddress) {
    INTERNET_ADDRESS address{};
    const struct {
        const char* name;
        INTERNET_ADDRESS* address;
        DWORD error;
    } cases[] = {
        {nullptr, &address, vmErrorInvalidHostName},
        {"", &address, vmErrorInvalidHostName},
        {nullptr, nullptr, vmErrorInvalidHostName},
        {"localhost", nullptr, vmErrorInvalidParameter},
    };
    RecordingHooks hooks;
    for (const auto& c : cases) {
        RshSetLastError(0);
        EXPECT_EQ(rsh::ResolveHostAddress(c.name, 0, c.address), -1);
        EXPECT_EQ(RshGetLastError(), rsh::ErrorId(c.error));
    }
    // The resolver hook runs for failed resolutions too, so an empty record means that
    // ResolveHostName was not reached.
    EXPECT_TRUE(hooks.calls().empty()) << "refused before any resolution";
}

// Shows the difference from ResolveHostAddress: "localhost" with AF_INET6 ends with 11001 here,
// since the step from IPv6 back to IPv4 belongs to ResolveHostAddress.
TEST_F(Resolution, ResolveHostNameOnWine) {
    const struct {
        const char* name;
        int family;
        int code;
        int firstFamily;
    } cases[] = {
        {"localhost", 0, 0, AF_INET},
        {"localhost", AF_INET6, 11001, 0},
        {"::1", AF_INET6, 0, AF_INET6},
        {kUnresolvable, 0, 11001, 0},
    };
    for (const auto& c : cases) {
        ADDRINFOA request{};
        request.ai_family = c.family;
        // Starts at null for each row, so a list from the row before cannot pass for a new result.
        ADDRINFOA* list = nullptr;
        EXPECT_EQ(rsh::ResolveHostName(c.name, &request, &list), c.code) << c.name;
        if (c.code == 0) {
            // Must stop the test here, because the next line reads through the pointer.
            ASSERT_NE(list, nullptr) << c.name;
            EXPECT_EQ(list->ai_family, c.firstFamily) << c.name;
        }
        rsh::FreeHostAddresses(list);
    }
    // A null list must be accepted, so callers can free without checking.
    rsh::FreeHostAddresses(nullptr);
}

// ---- scripted getaddrinfo ---------------------------------------------------

struct GetAddrInfoScript {
    // Both lookups fail with "no such host" unless a test says otherwise, so a test sets just the
    // codes it cares about.
    int v4 = 11001;
    int v6 = 11001;
    // The families are kept in call order, which is how the tests see which lookup came first and
    // whether a second one followed.
    std::vector<int> families;
    // Full copies, because the pointer passed to getaddrinfo need not stay valid after the call.
    std::vector<ADDRINFOA> hints;
    std::vector<ADDRINFOA*> freed;
};
// The script and its records are globals because the socket table holds plain function pointers,
// which leave no room for a context argument.
GetAddrInfoScript g_gai;
sockaddr_in g_found4;
sockaddr_in6 g_found6;
ADDRINFOA g_record4;
ADDRINFOA g_record6;

// Stands in for getaddrinfo. A family other than AF_INET6 gets the IPv4 answer, and a record is
// handed out only with code 0; on failure the result is null.
int WSAAPI ScriptedGetAddrInfo(PCSTR, PCSTR, const ADDRINFOA* hints, PADDRINFOA* result) {
    // Logged before the answer is chosen, so failing lookups appear in the list as well.
    g_gai.families.push_back(hints->ai_family);
    g_gai.hints.push_back(*hints);
    const int code = hints->ai_family == AF_INET6 ? g_gai.v6 : g_gai.v4;
    *result = code != 0 ? nullptr : hints->ai_family == AF_INET6 ? &g_record6 : &g_record4;
    return code;
}

// Just notes the pointer. The records are global variables, so passing them to the real
// freeaddrinfo would release memory it did not allocate.
void WSAAPI ScriptedFreeAddrInfo(PADDRINFOA list) { g_gai.freed.push_back(list); }

class ScriptedResolution : public Resolution {
protected:
    // Installs the two scripted functions and rebuilds script and records from scratch.
    // LookupOrderTable also calls it between its rows, so it must remain safe to run more than
    // once per test.
    void SetUp() override {
        rsh::g_socketApi.getaddrinfo = ScriptedGetAddrInfo;
        rsh::g_socketApi.freeaddrinfo = ScriptedFreeAddrInfo;
        g_gai = GetAddrInfoScript{};
        g_found4 = sockaddr_in{};
        g_found4.sin_family = AF_INET;
        std::memcpy(&g_found4.sin_addr, "\xC0\x00\x02\x09", 4);
        g_found6 = sockaddr_in6{};
        g_found6.sin6_family = AF_INET6;
        std::memcpy(&g_found6.sin6_addr, kDoc6.data(), 16);
        g_record4 = ADDRINFOA{};
        g_record4.ai_family = AF_INET;
        g_record4.ai_addrlen = sizeof(g_found4);
        g_record4.ai_addr = reinterpret_cast<sockaddr*>(&g_found4);
        g_record6 = ADDRINFOA{};
        g_record6.ai_family = AF_INET6;
        g_record6.ai_addrlen = sizeof(g_found6);
        g_record6.ai_addr = reinterpret_cast<sockaddr*>(&g_found6);
    }

    // As a member it is constructed before SetUp runs, so it exists before the first entry is
    // replaced.
    SocketStandIns swap_;
};

TEST_F(ScriptedResolution, LookupOrderTable) {
    const Address16 found4 = {192, 0, 2, 9};
    const struct {
        const char* what;
        const char* name;
        int family;
        int v4;
        int v6;
        std::vector<int> families;
        int expected;
        DWORD error;  // when nothing is found
    } cases[] = {
        {"IPv4 found", "scripted.example", 0, 0, 0, {AF_INET}, AF_INET, 0},
        {"IPv4 no such host, IPv6 found", "scripted.example", 0, 11001, 0, {AF_INET, AF_INET6}, AF_INET6, 0},
        {"IPv4 other failure stops", "scripted.example", 0, 11002, 0, {AF_INET}, -1, 11002},
        {"neither found", "scripted.example", 0, 11001, 11001, {AF_INET, AF_INET6}, -1, 11001},
        {"IPv6 first, found", "scripted.example", AF_INET6, 0, 0, {AF_INET6}, AF_INET6, 0},
        {"IPv6 not found, IPv4 follows", "scripted.example", AF_INET6, 0, 11001, {AF_INET6, AF_INET}, AF_INET, 0},
        {"IPv6 any failure, IPv4 follows", "scripted.example", AF_INET6, 0, 10047, {AF_INET6, AF_INET}, AF_INET, 0},
        {"IPv4 only asked", "scripted.example", AF_INET, 11001, 0, {AF_INET}, -1, 11001},
        // Numeric text is asked in its own family, whatever the preference.
        {"IPv6 text, no preference", "2001:db8::42", 0, 10047, 0, {AF_INET6}, AF_INET6, 0},
        {"IPv6 text, IPv6 first", "2001:db8::42", AF_INET6, 0, 0, {AF_INET6}, AF_INET6, 0},
        {"IPv6 text not found: no IPv4 lookup", "2001:db8::42", AF_INET6, 0, 11001, {AF_INET6}, -1, 11001},
        {"IPv6 text, IPv4 only asked", "2001:db8::42", AF_INET, 10047, 0, {AF_INET}, -1, 11001},
        {"IPv4 text, IPv6 first", "192.0.2.9", AF_INET6, 0, 0, {AF_INET}, AF_INET, 0},
        {"IPv4 text, no preference", "192.0.2.9", 0, 0, 0, {AF_INET}, AF_INET, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        g_gai.v4 = c.v4;
        g_gai.v6 = c.v6;
        RecordingHooks hooks;
        INTERNET_ADDRESS address{};
        RshSetLastError(0);
        EXPECT_EQ(rsh::ResolveHostAddress(c.name, c.family, &address), c.expected) << c.what;
        EXPECT_EQ(g_gai.families, c.families) << c.what;
        if (c.expected > 0) {
            EXPECT_EQ(std::memcmp(address.ipNumber, c.expected == AF_INET ? found4.data() : kDoc6.data(), 16), 0)
                << c.what;
            const std::vector<ADDRINFOA*> freed = {c.expected == AF_INET ? &g_record4 : &g_record6};
            EXPECT_EQ(g_gai.freed, freed) << c.what;
        } else {
            EXPECT_EQ(RshGetLastError(), rsh::ErrorId(c.error)) << c.what;
            EXPECT_TRUE(g_gai.freed.empty()) << c.what;
        }
        // One resolver hook call per ResolveHostName, IPv4-then-IPv6 included.
        const size_t resolutions = c.family == AF_INET6 ? c.families.size() : 1;
        EXPECT_EQ(hooks.calls().size(), resolutions) << c.what;
    }
}

// The resolver's own answer reaches the caller: "try again" must not read as
// "no such host".
TEST_F(ScriptedResolution, ResolverAnswersAreKept) {
    const struct {
        int code;
        DWORD error;
    } cases[] = {
        {WSAHOST_NOT_FOUND, vmErrorInvalidHostName},  // 11001
        {WSATRY_AGAIN, vmErrorHostNameNotFound},      // 11002
        {WSANO_RECOVERY, vmErrorHostNameRefused},     // 11003
        {WSANO_DATA, vmErrorHostNameNotResolved},     // 11004
        {WSAEAFNOSUPPORT, vmErrorInvalidHostName},
        {WSA_NOT_ENOUGH_MEMORY, vmErrorInvalidHostName},
        {-9, vmErrorInvalidHostName},
    };
    for (const auto& c : cases) {
        SetUp();
        g_gai.v4 = c.code;
        INTERNET_ADDRESS address{};
        RshSetLastError(0);
        EXPECT_EQ(rsh::ResolveHostAddress("scripted.example", AF_INET, &address), -1) << c.code;
        EXPECT_EQ(RshGetLastError(), rsh::ErrorId(c.error)) << c.code;
    }
}

TEST_F(ScriptedResolution, EveryUsableAddressOfTheListInItsOrder) {
    sockaddr_in second{};
    second.sin_family = AF_INET;
    std::memcpy(&second.sin_addr, "\xC0\x00\x02\x0A", 4);
    ADDRINFOA unusable{};  // a family the library does not connect to
    unusable.ai_family = AF_UNIX;
    unusable.ai_addrlen = sizeof(second);
    unusable.ai_addr = reinterpret_cast<sockaddr*>(&second);
    ADDRINFOA secondRecord = g_record4;
    secondRecord.ai_addr = reinterpret_cast<sockaddr*>(&second);
    g_record4.ai_next = &unusable;
    unusable.ai_next = &secondRecord;
    g_gai.v4 = 0;

    INTERNET_ADDRESS addresses[rsh::kMaxHostAddresses];
    int count = -1;
    ASSERT_EQ(rsh::ResolveHostAddresses("scripted.example", 0, addresses, rsh::kMaxHostAddresses, &count), AF_INET);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::memcmp(addresses[0].ipNumber, "\xC0\x00\x02\x09", 4), 0);
    EXPECT_EQ(std::memcmp(addresses[1].ipNumber, "\xC0\x00\x02\x0A", 4), 0);
    EXPECT_EQ(addresses[1].ipFamily, AF_INET);
    EXPECT_EQ(addresses[2].ipFamily, 0) << "the rest zeroed";
    EXPECT_EQ(g_gai.freed, std::vector<ADDRINFOA*>{&g_record4}) << "the list goes back once";

    // Room for one: the first, as ResolveHostAddress gives it.
    ASSERT_EQ(rsh::ResolveHostAddresses("scripted.example", 0, addresses, 1, &count), AF_INET);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(std::memcmp(addresses[0].ipNumber, "\xC0\x00\x02\x09", 4), 0);
}

// The first call gets 11001 for IPv4, tries IPv6 and returns that lookup's 11002. The second gets
// 11003 for IPv4, which ends the search at once, so the IPv6 answer waiting in the script is not
// used.
TEST_F(ScriptedResolution, ResolveHostNameReturnsTheLastCode) {
    g_gai.v4 = 11001;
    g_gai.v6 = 11002;
    ADDRINFOA request{};
    ADDRINFOA* list = nullptr;
    EXPECT_EQ(rsh::ResolveHostName("scripted.example", &request, &list), 11002);
    // Clears the logged families as well, so the last check sees the second call alone.
    g_gai = GetAddrInfoScript{};
    g_gai.v4 = 11003;
    g_gai.v6 = 0;
    EXPECT_EQ(rsh::ResolveHostName("scripted.example", &request, &list), 11003);
    EXPECT_EQ(g_gai.families, std::vector<int>{AF_INET});
}

TEST_F(ScriptedResolution, OnlyTheFourRequestFieldsArePassed) {
    ADDRINFOA request{};
    request.ai_flags = AI_CANONNAME;
    request.ai_family = AF_INET;
    request.ai_socktype = SOCK_STREAM;
    request.ai_protocol = IPPROTO_TCP;
    // The length and the self-pointing next field are there to be dropped: had the request been
    // copied whole, the scripted lookup would see 99 and a non-null pointer.
    request.ai_addrlen = 99;
    request.ai_next = &request;
    ADDRINFOA* list = nullptr;
    g_gai.v4 = 0;
    ASSERT_EQ(rsh::ResolveHostName("scripted.example", &request, &list), 0);
    ASSERT_EQ(g_gai.hints.size(), 1u);
    const ADDRINFOA& seen = g_gai.hints[0];
    EXPECT_EQ(seen.ai_flags, AI_CANONNAME);
    EXPECT_EQ(seen.ai_family, AF_INET);
    EXPECT_EQ(seen.ai_socktype, SOCK_STREAM);
    EXPECT_EQ(seen.ai_protocol, IPPROTO_TCP);
    EXPECT_EQ(seen.ai_addrlen, 0u);
    EXPECT_EQ(seen.ai_next, nullptr);
    EXPECT_EQ(list, &g_record4);
    // No request at all: family 0.
    g_gai.families.clear();
    // Without a request the search starts with IPv4, which succeeds here, so a single family is
    // logged.
    EXPECT_EQ(rsh::ResolveHostName("scripted.example", nullptr, &list), 0);
    EXPECT_EQ(g_gai.families, std::vector<int>{AF_INET});
}

// ---- gethostbyname fallback -------------------------------------------------

class FallbackResolution : public Resolution {
protected:
    // Replaces the whole table with one that has neither getaddrinfo nor freeaddrinfo, which sends
    // ResolveHostName down the gethostbyname path.
    void SetUp() override { rsh::g_socketApi = rshtest::FallbackApi(); }
    SocketStandIns swap_;
};

// On this path the library builds the ADDRINFOA itself: socket type and protocol come from the
// request, the family is IPv4, and flags, canonical name and next pointer stay empty.
TEST_F(FallbackResolution, BuildsItsOwnRecord) {
    ASSERT_EQ(rsh::g_socketApi.getaddrinfo, nullptr);
    ASSERT_EQ(rsh::g_socketApi.freeaddrinfo, nullptr);
    ADDRINFOA request{};
    request.ai_socktype = SOCK_STREAM;
    request.ai_protocol = IPPROTO_TCP;
    ADDRINFOA* list = nullptr;
    ASSERT_EQ(rsh::ResolveHostName("localhost", &request, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ai_family, AF_INET);
    EXPECT_EQ(list->ai_socktype, SOCK_STREAM);
    EXPECT_EQ(list->ai_protocol, IPPROTO_TCP);
    EXPECT_EQ(list->ai_flags, 0);
    EXPECT_EQ(list->ai_addrlen, 16u);
    EXPECT_EQ(list->ai_canonname, nullptr);
    EXPECT_EQ(list->ai_next, nullptr);
    ASSERT_NE(list->ai_addr, nullptr);
    const auto* found = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
    EXPECT_EQ(found->sin_family, AF_INET);
    // No service was asked for, so the port is zero.
    EXPECT_EQ(found->sin_port, 0);
    EXPECT_EQ(std::memcmp(&found->sin_addr, kLoopback4.data(), 4), 0);
    // One LocalAlloc block holds the record and its address.
    EXPECT_GE(LocalSize(list), sizeof(ADDRINFOA) + sizeof(sockaddr_in));
    // The address must start inside the block that begins at the list pointer, so that one release
    // frees the record and its address together.
    EXPECT_GE(reinterpret_cast<const char*>(found), reinterpret_cast<const char*>(list));
    EXPECT_LT(reinterpret_cast<const char*>(found), reinterpret_cast<const char*>(list) + LocalSize(list));
    // The freeaddrinfo entry is null here, so the release has to work without it.
    rsh::FreeHostAddresses(list);
}

// Each failure must do four things: return its code, set the same code as the Win32 last error,
// leave the list null and report to the resolver hook once. IPv6 is refused with 10047 whether
// asked for by family or written as text, and a missing getservbyname fails the call although no
// service is looked up.
TEST_F(FallbackResolution, FailureTable) {
    const struct {
        const char* what;
        const char* name;
        int family;
        bool withList;
        bool gethostbyname;
        bool getservbyname;
        int code;
    } cases[] = {
        {"IPv6 requested", "localhost", AF_INET6, true, true, true, 10047},
        {"IPv6 text", "::1", 0, true, true, true, 10047},
        {"no place for the list", "localhost", 0, false, true, true, 10022},
        {"no such host", kUnresolvable, 0, true, true, true, 11001},
        {"gethostbyname missing", "localhost", 0, true, false, true, 10093},
        {"getservbyname missing", "localhost", 0, true, true, false, 10093},
    };
    // Keeps the complete fallback table, because some rows remove an entry that the following rows
    // need back.
    const rsh::SocketApi fallback = rsh::g_socketApi;
    for (const auto& c : cases) {
        rsh::g_socketApi = fallback;
        if (!c.gethostbyname) {
            rsh::g_socketApi.gethostbyname = nullptr;
        }
        if (!c.getservbyname) {
            rsh::g_socketApi.getservbyname = nullptr;
        }
        RecordingHooks hooks;
        ADDRINFOA request{};
        request.ai_family = c.family;
        ADDRINFOA* list = nullptr;
        // With no place for the list the local pointer simply stays null, so the check below holds
        // for that row too.
        ADDRINFOA** place = c.withList ? &list : nullptr;
        SetLastError(0);
        EXPECT_EQ(rsh::ResolveHostName(c.name, &request, place), c.code) << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.code)) << c.what;
        EXPECT_EQ(list, nullptr) << c.what;
        // The hook receives the result code and the caller's own arguments, the request pointer
        // included and not a copy of it. Comparing whole lists also rules out a second call.
        const std::vector<rshtest::HookCall> expected = {
            {"resolve",
             {c.code, rshtest::Arg(c.name), 0, rshtest::Arg(&request), rshtest::Arg(place)}}};
        EXPECT_EQ(hooks.calls(), expected) << c.what;
    }
}

// Differs from the getaddrinfo table at "::1": even with AF_INET6 requested the fallback cannot
// resolve it, and -1 is expected.
TEST_F(FallbackResolution, AddressTable) {
    CheckAddressTable("gethostbyname", {
        {"localhost", 0, AF_INET, kLoopback4},
        {"localhost", AF_INET6, AF_INET, kLoopback4},
        {"127.0.0.1", 0, AF_INET, kLoopback4},
        {"::1", AF_INET6, -1, {}},
        {kUnresolvable, 0, -1, {}},
    });
}

// ---- BuildSocketAddress -----------------------------------------------------

INTERNET_ADDRESS MakeAddress(int family, const Address16& bytes) {
    // Copies all 16 bytes whatever the family, which is what lets a test put junk behind an IPv4
    // address.
    INTERNET_ADDRESS address{};
    address.ipFamily = family;
    std::memcpy(address.ipNumber, bytes.data(), 16);
    return address;
}

TEST_F(Resolution, BuildSocketAddressLayouts) {
    // The bytes after the fourth have no meaning for IPv4 and must not leak into the socket
    // address.
    Address16 v4WithJunk = kLoopback4;
    v4WithJunk[4] = 0xEE;
    v4WithJunk[15] = 0xEE;
    // The prefixes are the exact memory layout. The family is in host order, so AF_INET is 2, 0
    // and AF_INET6 is 23, 0; the port is in network order, so 513, which is 0x0201, gives 2, 1.
    // The lengths 16 and 28 are the sizes of sockaddr_in and sockaddr_in6.
    const struct {
        const char* what;
        INTERNET_ADDRESS address;
        u_short port;
        int length;
        std::vector<unsigned char> prefix;
    } cases[] = {
        {"IPv4", MakeAddress(AF_INET, kLoopback4), 513, 16,
         {2, 0, 2, 1, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"IPv4 ignores bytes 4-15", MakeAddress(AF_INET, v4WithJunk), 512, 16,
         {2, 0, 2, 0, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"IPv6", MakeAddress(AF_INET6, kDoc6), 514, 28,
         {23, 0, 2, 2, 0, 0, 0, 0, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42, 0, 0, 0, 0}},
        {"IPv6 port 65535", MakeAddress(AF_INET6, kLoopback6), 65535, 28,
         {23, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        unsigned char buffer[rsh::kSocketAddressBufferSize];
        // Fills the buffer with a nonzero pattern, so a byte the call fails to write shows up in
        // the comparison.
        std::memset(buffer, 0xCC, sizeof(buffer));
        int length = -1;
        EXPECT_EQ(rsh::BuildSocketAddress(&c.address, c.port, buffer, &length), c.address.ipFamily) << c.what;
        EXPECT_EQ(length, c.length) << c.what;
        std::vector<unsigned char> expected = c.prefix;
        // The bytes past the reported length must be zero as well: for IPv4 the call clears the
        // whole buffer, not just the 16 bytes it uses.
        expected.resize(sizeof(buffer), 0);
        EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + sizeof(buffer)), expected) << c.what;
    }
}

// Family 0 and a null address count as an invalid address, while 5 and -1 count as an unknown
// protocol family. The two output pointers are checked before that: the rows without buffer or
// length use family 0 and still report an invalid parameter.
TEST_F(Resolution, BuildSocketAddressErrors) {
    const INTERNET_ADDRESS none = MakeAddress(0, kLoopback4);
    const INTERNET_ADDRESS other = MakeAddress(5, kLoopback4);
    const INTERNET_ADDRESS negative = MakeAddress(-1, kLoopback4);
    unsigned char buffer[rsh::kSocketAddressBufferSize];
    int length = -1;
    const struct {
        const char* what;
        const INTERNET_ADDRESS* address;
        void* buffer;
        int* length;
        DWORD error;
        // True where the call gets past the check of its output pointers and clears buffer and
        // length before it refuses the address.
        bool zeroed;
    } cases[] = {
        {"family 0", &none, buffer, &length, vmErrorInvalidAddress, true},
        {"no address", nullptr, buffer, &length, vmErrorInvalidAddress, true},
        {"family 5", &other, buffer, &length, vmErrorProtocolFamily, true},
        {"family -1", &negative, buffer, &length, vmErrorProtocolFamily, true},
        {"no buffer", &none, nullptr, &length, vmErrorInvalidParameter, false},
        {"no length", &none, buffer, nullptr, vmErrorInvalidParameter, false},
    };
    for (const auto& c : cases) {
        // Buffer and length are shared by the rows, so both are set back to recognizable values
        // before each call.
        std::memset(buffer, 0xCC, sizeof(buffer));
        length = -1;
        RshSetLastError(0);
        EXPECT_EQ(rsh::BuildSocketAddress(c.address, 513, c.buffer, c.length), 0) << c.what;
        EXPECT_EQ(RshGetLastError(), rsh::ErrorId(c.error)) << c.what;
        const std::vector<unsigned char> zero(sizeof(buffer), 0), untouched(sizeof(buffer), 0xCC);
        // The row without a length does pass a valid buffer, and it must still hold 0xCC: nothing
        // is written until both pointers are known to be usable.
        EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + sizeof(buffer)), c.zeroed ? zero : untouched) << c.what;
        EXPECT_EQ(length, c.zeroed ? 0 : -1) << c.what;
    }
}

}  // namespace
