// The resources an automation client and a Windows developer read from
// VMRSHV11.dll: the type library RshClientLib (embedded, and shipped as
// VMRSHV11.tlb) and the version record.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The .tlb and the list of exports, as Windows paths (from CMake).
std::wstring EnvPath(const char* name) {
    // An unset variable comes back as a null pointer, from which no std::string may be built. It
    // becomes an empty string here, so callers test for emptiness.
    const char* value = std::getenv(name);
    std::string text = value != nullptr ? value : "";
    // Widens byte by byte without any code page conversion. An ASCII path comes through unchanged.
    return std::wstring(text.begin(), text.end());
}

// Keeps the low byte of each character, which is enough for the ASCII names and paths used here.
// The result goes into failure messages, into the joined lists that are compared, and into the
// path of the export list.
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c);
    return out;
}

// Owns one reference of a COM interface.
template <class T>
class Ref {
public:
    Ref() = default;
    ~Ref() {
        if (p_ != nullptr) p_->Release();
    }
    // A copy would hold the same pointer without a reference of its own, and the two destructors
    // would release it twice.
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // For COM calls that store an already counted reference. Use it while the object is still
    // empty, because a pointer held before would be overwritten without its Release.
    T** out() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

// Pairs GetTypeAttr with ReleaseTypeAttr. It takes no reference on the type info, so the info must
// outlive it. The tests get theirs from Find, and the fixture holds those until TearDown, after
// the locals of the test body are gone.
class Attr {
public:
    // The result code is not kept. attr_ is null before this body runs, so a call that stores
    // nothing leaves it null and ok() reports that. Check ok() before using the arrow operator.
    explicit Attr(ITypeInfo* info) : info_(info) { info_->GetTypeAttr(&attr_); }
    ~Attr() {
        if (attr_ != nullptr) info_->ReleaseTypeAttr(attr_);
    }
    Attr(const Attr&) = delete;
    Attr& operator=(const Attr&) = delete;
    const TYPEATTR* operator->() const { return attr_; }
    bool ok() const { return attr_ != nullptr; }

private:
    ITypeInfo* info_;
    TYPEATTR* attr_ = nullptr;
};

std::wstring Name(ITypeInfo* info, MEMBERID id) {
    BSTR name = nullptr;
    // Only the name is asked for, and the null arguments skip the other texts. A failure gives an
    // empty name, which then shows up as a mismatch in the caller's comparison.
    if (FAILED(info->GetDocumentation(id, &name, nullptr, nullptr, nullptr)) || name == nullptr) {
        return L"";
    }
    std::wstring result(name);
    // The caller owns the returned string, so it is freed once its text has been copied.
    SysFreeString(name);
    return result;
}

// The names of a type's variables (fields, enumerators, constants) with
// their constant values (0 for fields).
std::vector<std::pair<std::wstring, long long>> Variables(ITypeInfo* info) {
    std::vector<std::pair<std::wstring, long long>> out;
    Attr attr(info);
    // ok() comes first in the condition because reading cVars through a null attribute pointer
    // would crash. Without attributes the list stays empty.
    for (UINT i = 0; attr.ok() && i < attr->cVars; ++i) {
        VARDESC* var = nullptr;
        if (FAILED(info->GetVarDesc(i, &var))) continue;
        long long value = 0;
        // The value pointer shares a union with the field offset, so it may be read only after
        // varkind has shown a constant.
        if (var->varkind == VAR_CONST && var->lpvarValue != nullptr) {
            VARIANT v;
            VariantInit(&v);
            // Brings constants of different integer types to one type, so a 32-bit -1 compares
            // equal to -1 as a long long. A failed conversion leaves 0. The converted variant
            // holds a plain integer and needs no clearing.
            if (SUCCEEDED(VariantChangeType(&v, var->lpvarValue, 0, VT_I8))) value = v.llVal;
        }
        out.emplace_back(Name(info, var->memid), value);
        // The member id lies inside this description, so the name had to be fetched before the
        // release.
        info->ReleaseVarDesc(var);
    }
    return out;
}

// One string per list lets a failed EXPECT_EQ print both lists readably. Names a and b give "a b
// ", so a different order counts as a difference.
std::string Joined(const std::vector<std::wstring>& names) {
    std::string out;
    for (const std::wstring& n : names) out += Narrow(n) + " ";
    return out;
}

// A set iterates in sorted order, so two sets with the same names give the same string whatever
// the order of insertion.
std::string Joined(const std::set<std::wstring>& names) {
    return Joined(std::vector<std::wstring>(names.begin(), names.end()));
}

long long ValueOf(const std::vector<std::pair<std::wstring, long long>>& vars, const std::wstring& name) {
    for (const auto& v : vars) {
        if (v.first == name) return v.second;
    }
    ADD_FAILURE() << "no " << Narrow(name);
    // ADD_FAILURE does not end the test, so a value must be returned. No expected value in these
    // tests equals this one, so the caller's comparison fails as well.
    return -12345;
}

// Runs each test on the embedded library and on the separate file, chosen by the parameter. A
// fatal failure in SetUp keeps the test body from running, so the bodies may use lib_ without a
// check.
class TypeLibrary : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const std::wstring source = std::string(GetParam()) == "dll" ? L"VMRSHV11.dll" : EnvPath("RSH_TLB");
        ASSERT_FALSE(source.empty()) << "RSH_TLB is not set";
        // REGKIND_NONE loads the library without registering it, so a test run leaves the registry
        // alone.
        const HRESULT hr = LoadTypeLibEx(source.c_str(), REGKIND_NONE, lib_.out());
        ASSERT_EQ(hr, S_OK) << "LoadTypeLibEx(" << Narrow(source) << ")";
    }

    // Returns a borrowed pointer, or null if no such name exists. The reference goes into infos_
    // and is released in TearDown, so callers must not release it themselves.
    ITypeInfo* Find(const wchar_t* name) {
        // FindName takes a writable buffer, so it gets a copy and not the literal.
        std::wstring text(name);
        ITypeInfo* info = nullptr;
        MEMBERID id = 0;
        // On input this is the room for matches and on output the number found. It must be 1,
        // since info and id each hold one entry.
        USHORT found = 1;
        if (FAILED(lib_->FindName(&text[0], 0, &info, &id, &found)) || found == 0) {
            return nullptr;
        }
        infos_.push_back(info);
        return info;
    }

    void TearDown() override {
        for (ITypeInfo* info : infos_) info->Release();
    }

    Ref<ITypeLib> lib_;
    std::vector<ITypeInfo*> infos_;
};

TEST_P(TypeLibrary, IsRshClientLib11_0) {
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib_->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->wMajorVerNum, 11);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    EXPECT_EQ(attr->syskind, SYS_WIN64);
    lib_->ReleaseTLibAttr(attr);
    BSTR name = nullptr;
    // Member id -1 asks for the name of the library itself, not of one of its types.
    ASSERT_EQ(lib_->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_TRUE(std::wstring(name) == L"RshClientLib");
    SysFreeString(name);
}

TEST_P(TypeLibrary, RecordsHaveTheLayoutOfTheHeader) {
    struct RecordCase {
        const wchar_t* name;
        UINT size;
        std::vector<std::wstring> fields;
    };
    // The two INITDATA records share this list. Their sizes differ by 128 bytes, which is what a
    // text of 128 characters gains when each takes two bytes: 40 + 128 = 168 and 40 + 256 = 296.
    const std::vector<std::wstring> initFields = {L"dwSize",      L"dwVersionMajor", L"dwVersionMinor",
                                                  L"dwVersionBuild", L"dwOptions", L"dwReserved1",
                                                  L"dwReserved2", L"szDescription"};
    const RecordCase cases[] = {
        {L"INITDATAA", 168, initFields},
        {L"INITDATAW", 296, initFields},
        {L"INTERNET_ADDRESS", 20, {L"ipFamily", L"ipNumber"}},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        ITypeInfo* info = Find(c.name);
        ASSERT_NE(info, nullptr);
        Attr attr(info);
        ASSERT_TRUE(attr.ok());
        EXPECT_EQ(attr->typekind, TKIND_RECORD);
        EXPECT_EQ(attr->cbSizeInstance, c.size);
        std::vector<std::wstring> names;
        for (const auto& v : Variables(info)) names.push_back(v.first);
        // Variables keeps index order, so this checks the order of the fields as well as their
        // names.
        EXPECT_EQ(Joined(names), Joined(c.fields));
    }
}

TEST_P(TypeLibrary, EnumerationsHoldTheTraceFlagsAndTheErrorCodes) {
    ITypeInfo* trace = Find(L"RshTraceFlags");
    ASSERT_NE(trace, nullptr);
    const auto flags = Variables(trace);
    EXPECT_EQ(flags.size(), 6u);
    EXPECT_EQ(ValueOf(flags, L"TRACE_DEFAULT"), 0);
    EXPECT_EQ(ValueOf(flags, L"TRACE_ERROR"), 1);
    EXPECT_EQ(ValueOf(flags, L"TRACE_HEXDUMP"), 4);
    EXPECT_EQ(ValueOf(flags, L"TRACE_PROCESS"), 4096);

    ITypeInfo* errors = Find(L"RshErrorCodes");
    ASSERT_NE(errors, nullptr);
    const auto codes = Variables(errors);
    // A lower bound, so codes may be added without touching the test. The values below are
    // samples.
    EXPECT_GT(codes.size(), 350u);
    EXPECT_EQ(ValueOf(codes, L"vmErrorNotHandleOwner"), 10001);
    EXPECT_EQ(ValueOf(codes, L"vmErrorInvalidHandle"), 10038);
    EXPECT_EQ(ValueOf(codes, L"vmErrorOperationTimeout"), 10060);
    EXPECT_EQ(ValueOf(codes, L"vmErrorConnectionClosed"), 12256);
    EXPECT_EQ(ValueOf(codes, L"vmErrorFileTimeMismatch"), 12499);
}

TEST_P(TypeLibrary, ConstantsOfTheHeaderAreAnEnumeration) {
    ITypeInfo* info = Find(L"RshConstants");
    ASSERT_NE(info, nullptr);
    const auto constants = Variables(info);
    const std::pair<const wchar_t*, long long> expected[] = {
        {L"INVALID_CLIENT", -1},         {L"RSH_ERROR", -1},
        {L"RSH_PORT_REXEC", 512},        {L"RSH_PORT_RLOGIN", 513},
        {L"RSH_PORT_RSHELL", 514},       {L"RSH_TIMEOUT", 20},
        {L"RSH_OPTION_NONE", 0},         {L"RSH_OPTION_DEFAULT", 0},
        {L"RSH_OPTION_RESERVEDPORT", 1}, {L"RSH_OPTION_PREFER_IPV6", 0x40000},
        {L"RSH_OPTION_FREETHREAD", 0x80000}, {L"RSH_STATUS_UNUSED", 0},
        {L"RSH_STATUS_IDLE", 1},         {L"RSH_STATUS_CONNECT", 2},
        {L"RSH_STATUS_READ", 3},         {L"RSH_STATUS_WRITE", 4},
        {L"RSH_STATUS_DISCONNECT", 5},   {L"RSH_EVENT_CONNECT", 1},
        {L"RSH_EVENT_DISCONNECT", 2},    {L"RSH_EVENT_READ", 4},
        {L"RSH_EVENT_WRITE", 8},         {L"RSH_EVENT_TIMEOUT", 16},
        {L"RSH_EVENT_CANCEL", 32},       {L"RSH_OPTION_STDERR", 0x100000},
        {L"RSH_EVENT_STDERR", 64},       {L"RSH_COPY_RECURSIVE", 1},
        {L"RSH_COPY_PRESERVE", 2},       {L"RSH_OPTION_NOWAIT", 0x200000},
        {L"RSH_OPTION_EXITSTATUS", 0x400000},
    };
    EXPECT_EQ(constants.size(), std::size(expected));
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(ValueOf(constants, name), value) << Narrow(name);
    }
}

// INVALID_CLIENT has the type of the handles it is compared with.
TEST_P(TypeLibrary, InvalidClientIsTypedLikeTheHandle) {
    ITypeInfo* info = Find(L"RshConstants");
    ASSERT_NE(info, nullptr);
    Attr attr(info);
    ASSERT_TRUE(attr.ok());
    bool seen = false;
    for (UINT i = 0; i < attr->cVars; ++i) {
        VARDESC* var = nullptr;
        ASSERT_EQ(info->GetVarDesc(i, &var), S_OK);
        const std::wstring name = Name(info, var->memid);
        if (name == L"INVALID_CLIENT" || name == L"RSH_ERROR") {
            const bool handle = name == L"INVALID_CLIENT";
            seen = seen || handle;
            EXPECT_EQ(var->elemdescVar.tdesc.vt, handle ? VT_I8 : VT_INT) << Narrow(name);
            ASSERT_NE(var->lpvarValue, nullptr);
            EXPECT_EQ(V_VT(var->lpvarValue), handle ? VT_I8 : VT_I4) << Narrow(name);
            if (handle) {
                EXPECT_EQ(V_I8(var->lpvarValue), -1);
            }
        }
        info->ReleaseVarDesc(var);
    }
    EXPECT_TRUE(seen);
}

// The module's functions: every export except the connect and search
// functions, each bound to its entry point in VMRSHV11.dll.
TEST_P(TypeLibrary, ModuleDeclaresTheExportsButConnectAndSearch) {
    std::set<std::wstring> expected;
    std::ifstream list(Narrow(EnvPath("RSH_EXPORTS")));
    ASSERT_TRUE(list.good()) << "RSH_EXPORTS is not readable";
    for (std::string line; std::getline(list, line);) {
        if (line.rfind("Rsh", 0) != 0) continue;
        if (line.rfind("RshConnect", 0) == 0 || line.rfind("RshAsyncConnect", 0) == 0 ||
            line.rfind("RshSearch", 0) == 0) {
            continue;
        }
        expected.insert(std::wstring(line.begin(), line.end()));
    }
    ASSERT_EQ(expected.size(), 51u);  // the 41 functions less 6, 12 extensions and the 4 copy functions

    ITypeInfo* module = Find(L"RshClient");
    ASSERT_NE(module, nullptr);
    Attr attr(module);
    ASSERT_TRUE(attr.ok());
    EXPECT_EQ(attr->typekind, TKIND_MODULE);
    std::set<std::wstring> declared;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        ASSERT_EQ(module->GetFuncDesc(i, &func), S_OK);
        const std::wstring name = Name(module, func->memid);
        BSTR dll = nullptr;
        BSTR entry = nullptr;
        WORD ordinal = 0;
        ASSERT_EQ(module->GetDllEntry(func->memid, INVOKE_FUNC, &dll, &entry, &ordinal), S_OK) << Narrow(name);
        EXPECT_TRUE(std::wstring(dll) == L"VMRSHV11.dll") << Narrow(name);
        EXPECT_TRUE(entry != nullptr && std::wstring(entry) == name) << Narrow(name) << " entry " << (entry ? Narrow(entry) : std::string("null")) << " ordinal " << ordinal;
        SysFreeString(dll);
        SysFreeString(entry);
        EXPECT_EQ(func->callconv, CC_STDCALL) << Narrow(name);
        declared.insert(name);
        module->ReleaseFuncDesc(func);
    }
    EXPECT_EQ(Joined(declared), Joined(expected));
}

TEST_P(TypeLibrary, ParametersCarryTheNamesOfTheHeader) {
    struct NamesCase {
        const wchar_t* function;
        std::vector<std::wstring> names;  // the function, then its parameters
    };
    const NamesCase cases[] = {
        {L"RshExecuteW",
         {L"RshExecuteW", L"lpszHostName", L"nRemotePort", L"nTimeout", L"dwOptions", L"lpszUserName",
          L"lpszPassword", L"lpszCommand"}},
        {L"RshAsyncLoginA",
         {L"RshAsyncLoginA", L"lpszHostName", L"nRemotePort", L"nTimeout", L"dwReserved", L"lpszUserName",
          L"lpszTerminal", L"hEventWnd", L"uEventMsg"}},
        {L"RshGetErrorStringW", {L"RshGetErrorStringW", L"dwError", L"lpszError", L"nMaxLength"}},
        {L"RshIsReadable", {L"RshIsReadable", L"hClient", L"nTimeout", L"lpdwAvail"}},
        {L"RshRegisterEvent", {L"RshRegisterEvent", L"hClient", L"nEventId", L"lpEventProc", L"dwParam"}},
    };
    ITypeInfo* module = Find(L"RshClient");
    ASSERT_NE(module, nullptr);
    for (const NamesCase& c : cases) {
        SCOPED_TRACE(Narrow(c.function));
        std::wstring text(c.function);
        LPOLESTR names[] = {&text[0]};
        MEMBERID id = 0;
        ASSERT_EQ(module->GetIDsOfNames(names, 1, &id), S_OK);
        // Room for the function name and 15 parameters. The longest case here, RshAsyncLoginA,
        // needs nine entries.
        BSTR got[16] = {};
        UINT count = 0;
        ASSERT_EQ(module->GetNames(id, got, 16, &count), S_OK);
        std::vector<std::wstring> actual;
        for (UINT i = 0; i < count; ++i) {
            actual.emplace_back(got[i]);
            SysFreeString(got[i]);
        }
        EXPECT_EQ(Joined(actual), Joined(c.names));
    }
}

// What an automation client calls with: every function's result and
// parameters, each with its type and direction. A handle is a signed
// 64-bit integer (VT_I8), which automation takes on 64-bit; a buffer the
// library fills is an output.
std::string TypeText(ITypeInfo* info, const TYPEDESC& type) {
    switch (type.vt) {
    case VT_PTR:
        return TypeText(info, *type.lptdesc) + "*";
    case VT_USERDEFINED: {
        ITypeInfo* ref = nullptr;
        if (FAILED(info->GetRefTypeInfo(type.hreftype, &ref))) return "?";
        const std::string name = Narrow(Name(ref, MEMBERID_NIL));
        ref->Release();
        return name;
    }
    case VT_I8: return "i8";
    case VT_UI8: return "u8";
    case VT_I4: return "i4";
    case VT_UI4: return "u4";
    case VT_INT: return "int";
    case VT_UINT: return "uint";
    case VT_UI1: return "u1";
    case VT_I1: return "i1";
    case VT_BOOL: return "bool";
    case VT_VOID: return "void";
    case VT_LPSTR: return "lpstr";
    case VT_LPWSTR: return "lpwstr";
    default: return "vt" + std::to_string(type.vt);
    }
}

std::string ParameterText(ITypeInfo* info, const ELEMDESC& element) {
    const USHORT flags = element.paramdesc.wParamFlags;
    std::string direction = (flags & PARAMFLAG_FOUT) != 0 ? ((flags & PARAMFLAG_FIN) != 0 ? "inout " : "out ") : "in ";
    return direction + TypeText(info, element.tdesc);
}

TEST_P(TypeLibrary, EveryFunctionHasTheTypesAndDirectionsOfTheTable) {
    // Result, then each parameter as "direction type": INT and UINT are
    // int and uint, BOOL (a LONG) i4, DWORD u4; window handles and callbacks
    // are pointer-sized integers.
    const std::string h = "in i8";
    const std::map<std::string, std::vector<std::string>> table = {
        {"RshInitializeA", {"i4", "in lpstr", "in u8"}},
        {"RshInitializeW", {"i4", "in lpwstr", "in u8"}},
        {"RshUninitialize", {"void"}},
        {"RshSetLastError", {"void", "in u4"}},
        {"RshGetLastError", {"u4"}},
        {"RshGetErrorStringA", {"int", "in u4", "out lpstr", "in int"}},
        {"RshGetErrorStringW", {"int", "in u4", "out lpwstr", "in int"}},
        {"RshEnableTraceA", {"int", "in lpstr", "in u4"}},
        {"RshEnableTraceW", {"int", "in lpwstr", "in u4"}},
        {"RshDisableTrace", {"int"}},
        {"RshExecuteA", {"i8", "in lpstr", "in int", "in int", "in u4", "in lpstr", "in lpstr", "in lpstr"}},
        {"RshExecuteW", {"i8", "in lpwstr", "in int", "in int", "in u4", "in lpwstr", "in lpwstr", "in lpwstr"}},
        {"RshAsyncExecuteA",
         {"i8", "in lpstr", "in int", "in int", "in u4", "in lpstr", "in lpstr", "in lpstr", "in i8", "in uint"}},
        {"RshAsyncExecuteW",
         {"i8", "in lpwstr", "in int", "in int", "in u4", "in lpwstr", "in lpwstr", "in lpwstr", "in i8", "in uint"}},
        {"RshLoginA", {"i8", "in lpstr", "in int", "in int", "in u4", "in lpstr", "in lpstr"}},
        {"RshLoginW", {"i8", "in lpwstr", "in int", "in int", "in u4", "in lpwstr", "in lpwstr"}},
        {"RshAsyncLoginA", {"i8", "in lpstr", "in int", "in int", "in u4", "in lpstr", "in lpstr", "in i8", "in uint"}},
        {"RshAsyncLoginW",
         {"i8", "in lpwstr", "in int", "in int", "in u4", "in lpwstr", "in lpwstr", "in i8", "in uint"}},
        {"RshDisconnect", {"int", h}},
        {"RshGetStatus", {"int", h}},
        {"RshGetTimeout", {"int", h}},
        {"RshSetTimeout", {"int", h, "in int"}},
        {"RshIsBlocking", {"i4", h}},
        {"RshIsConnected", {"i4", h}},
        {"RshCancel", {"int", h}},
        {"RshAttachThread", {"u4", h, "in u4"}},
        {"RshRead", {"int", h, "out u1*", "in int"}},
        {"RshWrite", {"int", h, "in u1*", "in int"}},
        {"RshIsReadable", {"i4", h, "in int", "out u4*"}},
        {"RshIsWritable", {"i4", h, "in int"}},
        {"RshEnableEvents", {"int", h, "in i8", "in uint"}},
        {"RshEnableEventsEx", {"int", h, "in i8", "in uint", "in uint"}},
        {"RshDisableEvents", {"int", h}},
        {"RshRegisterEvent", {"int", h, "in uint", "in i8", "in u8"}},
        {"RshFreezeEvents", {"int", h, "in i4"}},
        {"RshEndInput", {"int", h}},
        {"RshGetServerMessageA", {"int", "out lpstr", "in int"}},
        {"RshGetServerMessageW", {"int", "out lpwstr", "in int"}},
        {"RshGetServerMessageExA", {"int", h, "out lpstr", "in int"}},
        {"RshGetServerMessageExW", {"int", h, "out lpwstr", "in int"}},
        {"RshReadStderr", {"int", h, "out u1*", "in int"}},
        {"RshIsStderrReadable", {"i4", h, "in int", "out u4*"}},
        {"RshSendSignal", {"int", h, "in int"}},
        {"RshSetWindowSize", {"int", h, "in int", "in int", "in int", "in int"}},
        {"RshGetExitStatus", {"int", h, "out int*"}},
        {"RshCopyToA", {"int", h, "in lpstr", "in u4", "in i8", "in u8"}},
        {"RshCopyToW", {"int", h, "in lpwstr", "in u4", "in i8", "in u8"}},
        {"RshCopyFromA", {"int", h, "in lpstr", "in int", "in u4", "in i8", "in u8"}},
        {"RshCopyFromW", {"int", h, "in lpwstr", "in int", "in u4", "in i8", "in u8"}},
        {"RshPoll", {"int", "inout RSH_POLLITEM*", "in int", "in int"}},
        {"RshGetEventHandle", {"i8", h}},
    };
    ITypeInfo* module = Find(L"RshClient");
    ASSERT_NE(module, nullptr);
    Attr attr(module);
    ASSERT_TRUE(attr.ok());
    std::set<std::string> seen;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        ASSERT_EQ(module->GetFuncDesc(i, &func), S_OK);
        const std::string name = Narrow(Name(module, func->memid));
        std::vector<std::string> actual = {TypeText(module, func->elemdescFunc.tdesc)};
        for (SHORT p = 0; p < func->cParams; ++p) {
            actual.push_back(ParameterText(module, func->lprgelemdescParam[p]));
        }
        module->ReleaseFuncDesc(func);
        seen.insert(name);
        const auto row = table.find(name);
        if (row == table.end()) {
            ADD_FAILURE() << name << " is not in the table";
            continue;
        }
        std::string want, got;
        for (const std::string& t : row->second) want += t + ", ";
        for (const std::string& t : actual) got += t + ", ";
        EXPECT_EQ(got, want) << name;
    }
    EXPECT_EQ(seen.size(), table.size()) << "functions of the table the type library lacks";
}

// Gives every TEST_P above two runs, index 0 for the DLL and index 1 for the .tlb file.
INSTANTIATE_TEST_SUITE_P(From, TypeLibrary, ::testing::Values("dll", "tlb"));

// The version record: 11.0.2218 in the fixed part and in the texts.
TEST(VersionRecord, Says11_0_2218) {
    // Loading the module yields the path of the DLL that the search order really picks, and the
    // version functions below read that file.
    HMODULE module = LoadLibraryW(L"VMRSHV11.dll");
    ASSERT_NE(module, nullptr);
    wchar_t path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(module, path, MAX_PATH), 0u);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    ASSERT_GT(size, 0u);
    // VerQueryValueW returns pointers into this buffer. They need no freeing, but are valid only
    // as long as the buffer lives.
    std::vector<BYTE> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, data.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // MAKELONG takes the low word first, so 11.0 is 0x000B0000. Build 2218 likewise sits in the
    // high word of the LS half, above a zero.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 11));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 2218));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 11));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 2218));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    // The block name 040904b0 joins the language 0409, US English, with the code page 04b0, which
    // is 1200 for Unicode.
    const std::pair<const wchar_t*, const wchar_t*> texts[] = {
        {L"\\StringFileInfo\\040904b0\\FileVersion", L"11.0.2218.0"},
        {L"\\StringFileInfo\\040904b0\\ProductVersion", L"11.0.2218.0"},
        {L"\\StringFileInfo\\040904b0\\OriginalFilename", L"VMRSHV11.DLL"},
        {L"\\StringFileInfo\\040904b0\\FileDescription", L"Velmora Remote Command Library"},
    };
    for (const auto& [key, value] : texts) {
        wchar_t* text = nullptr;
        ASSERT_TRUE(VerQueryValueW(data.data(), key, reinterpret_cast<void**>(&text), &length)) << Narrow(key);
        EXPECT_TRUE(std::wstring(text) == value) << Narrow(key);
    }
    FreeLibrary(module);
}

}  // namespace
